// The NMEA 0183 sentences of the NMEA output, as pure text functions: a waypoint (WPL) per mark and
// the route (RTE) of a course.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark::nmea {

// No sentence is longer than this, "$" and CR LF included.
inline constexpr std::size_t MAX_SENTENCE_LENGTH = 82;
inline constexpr int MIN_DECIMALS = 2;
inline constexpr int MAX_DECIMALS = 4;

// How the sentences are written.
struct SentenceFormat {
  std::string talker = "GP";  // two upper-case letters
  int decimals = 3;           // of the minutes, MIN_DECIMALS to MAX_DECIMALS
};

// What is wrong with `format`, as a settings text; nothing when it can be used.
std::optional<std::string> format_error(const SentenceFormat& format);

// Two upper-case hexadecimal digits: the XOR of every character of `body` (what lies between "$"
// and "*").
std::string checksum(std::string_view body);

// "$" + body + "*" + checksum + CR LF.
std::string framed(std::string_view body);

// "ddmm.mmm,N" / "dddmm.mmm,E" with `decimals` decimals of minutes; minutes that round to 60 carry
// into the degrees, and a value that rounds to zero is N (or E).
std::string latitude_field(double lat, int decimals);
std::string longitude_field(double lon, int decimals);

// The WPL sentence of one waypoint, framed; nothing when the position is not one on the globe or
// the format is not usable. `name` must already be a valid field (see nmea_names.hpp).
std::optional<std::string> waypoint_sentence(const SentenceFormat& format, double lat, double lon,
                                             std::string_view name);

// The RTE sentences of a complete route, framed, each at most MAX_SENTENCE_LENGTH characters; none
// for an empty route. `route_id` is made a valid field and cut to ROUTE_ID_LENGTH characters;
// every name must be a valid field of at most MAX_NAME_FIELD characters.
inline constexpr std::size_t ROUTE_ID_LENGTH = 16;
inline constexpr std::size_t MAX_NAME_FIELD = 20;
std::vector<std::string> route_sentences(const SentenceFormat& format, std::string_view route_id,
                                         const std::vector<std::string>& names);

}  // namespace quaymark::nmea
