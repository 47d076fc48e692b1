// The settings file's text: reading it leniently (settings_json.cpp) and writing it in its fixed
// layout (settings_format.cpp). No Qt, so it can be fuzzed and tested on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace quaymark {

// The settings object in `text`; an empty object when the text does not parse or its top level
// is not an object.
boost::json::object parse_settings(std::string_view text);

// The value written as the settings file holds it: two blanks per level, one member per line,
// every character outside printable ASCII escaped, reals in their shortest round-trip form, and
// no line end after the last character.
std::string format_settings(const boost::json::value& value);

// The Expedition link as the `udp` member describes it, with its fallbacks applied.
struct UdpLinkSettings {
  bool enabled = false;
  std::string host = "127.0.0.1";
  int tx_port = 10110;
  std::optional<int> rx_port;  // none when absent, 0 or unreadable
};

// A whole number from a settings value: an integer, a real cut toward zero, or a text holding a
// whole decimal number (blanks around it and one sign allowed). Anything else, or a value out of
// the int range, gives nothing.
std::optional<int> settings_whole_number(const boost::json::value* value);

// Reads `udp` of the settings; a missing member, or one that is not an object, counts as empty.
UdpLinkSettings read_udp_settings(const boost::json::object& config);

// The text of member `key` when it is a string; otherwise nothing.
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
