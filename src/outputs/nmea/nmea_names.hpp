// Waypoint names as NMEA receivers take them: short, printable ASCII, no field or sentence
// delimiters, and unique within a race.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quaymark::nmea {

// Many receivers keep 6 characters of a name, some 10 or 16.
inline constexpr std::size_t MIN_NAME_LENGTH = 4;
inline constexpr std::size_t MAX_NAME_LENGTH = 20;
inline constexpr std::size_t DEFAULT_NAME_LENGTH = 6;

// What is wrong with a name length, as a settings text; nothing when it can be used.
std::optional<std::string> name_length_error(std::size_t length);

// `text` as one sentence field: letters outside ASCII transliterated, everything that is not
// printable ASCII dropped, and so are blanks and the characters NMEA reserves (, * $ ! \ ^ ~).
// Ill-formed UTF-8 is dropped too.
std::string clean_field(std::string_view text);

// The names of a race's marks: each mark keeps the first name it was given until reset(), and no
// two marks share one. A display name is cleaned and upper-cased; one too long is shortened
// keeping its numbers and the last of its words ("Windward 1" is "WINDW1", "Channel Marker Number
// 01 East" at 20 "CHNNLMRKRNMBR01EAST"); only names still equal then are numbered, after a dash
// ("WIND-2" is the second "Windward"); an empty result is "WP1", "WP2", … Thread-safe.
class NameTable {
 public:
  explicit NameTable(std::size_t length = DEFAULT_NAME_LENGTH);

  std::string name_of(const std::string& mark_id, std::string_view display_name);
  void reset();
  // Names of another length: every mark is named afresh.
  void set_length(std::size_t length);
  std::size_t length() const;

 private:
  mutable std::mutex mutex_;
  std::size_t length_;
  std::unordered_map<std::string, std::string> by_mark_;
  std::unordered_set<std::string> taken_;
  // The next number to try per cut name, so that many clashes of one name cost one try each.
  std::unordered_map<std::string, std::size_t> next_number_;
};

}  // namespace quaymark::nmea
