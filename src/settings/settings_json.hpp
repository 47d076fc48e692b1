// The settings file's text: reading it leniently (settings_json.cpp) and writing it in its fixed
// layout (settings_format.cpp), and the readers of its values that every member shares. No Qt, so
// it can be fuzzed and tested on its own; each output reads its own member (outputs/*/*_output).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace quaymark {

// How deep the settings file may nest; deeper text is refused. Reading needs no call per level,
// but writing, and copying, comparing and freeing a value, recurse.
inline constexpr std::size_t SETTINGS_MAX_DEPTH = 1000;

// The settings read from a file's text. A text that is empty or blank holds no settings and is
// no fault; any other text that is not one JSON object gives `problem`, a short plain reason
// ("not valid JSON at line 3, column 7") and empty settings. A leading UTF-8 byte-order mark is
// skipped, as Windows editors write one.
struct SettingsRead {
  boost::json::object settings;
  std::optional<std::string> problem;
};
SettingsRead read_settings(std::string_view text);

// The settings object in `text`; an empty object when the text does not parse or its top level
// is not an object.
boost::json::object parse_settings(std::string_view text);

// An integer outside the 64-bit range is kept as the text it was written with, so that a save
// writes it back unchanged instead of as the nearest real: it is held as a string of
// KEPT_INTEGER_MARK followed by that text. The mark is not UTF-8 and every string read from a
// file is, so no text of the file can pass for a kept integer.
inline constexpr std::string_view KEPT_INTEGER_MARK = "\xFF\xFEint:";

// The integer's text when `value` holds a kept integer (a mark and a JSON integer); else nothing.
std::optional<std::string_view> kept_integer_text(const boost::json::value& value);

// The value written as the settings file holds it: two blanks per level, one member per line,
// every character outside printable ASCII escaped, reals in their shortest round-trip form, kept
// integers as they were read, and no line end after the last character.
std::string format_settings(const boost::json::value& value);

// A whole number from a settings value: an integer, a real cut toward zero, or a text holding a
// whole decimal number (blanks around it and one sign allowed). Anything else, or a value out of
// the int range, gives nothing.
std::optional<int> settings_whole_number(const boost::json::value* value);

// The text of member `key` when it is a string (a kept integer is not); otherwise nothing.
std::optional<std::string> settings_text(const boost::json::object& object, std::string_view key);

// The class remembered (member `class_by_race`) for the race document `document_link`, when it is
// a non-empty text.
std::optional<std::string> remembered_class(const boost::json::object& config,
                                            const std::string& document_link);
// Remembers `class_id` for the race document `document_link`; a `class_by_race` that is not an
// object is replaced.
void remember_class(boost::json::object& config, const std::string& document_link,
                    const std::string& class_id);

}  // namespace quaymark
