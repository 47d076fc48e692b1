// The sentences Expedition reads and the lines it answers with, as pure text functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark::expedition {

// Expedition shows no more of a name than this.
inline constexpr std::size_t MAX_NAME_LENGTH = 32;

// "#" followed by the payload in, two upper-case hexadecimal digits out.
std::string checksum(std::string_view text);

// Commas, blanks and line breaks to "_", letters outside ASCII transliterated to ASCII (other
// characters and invalid UTF-8 to "?"), then cut to 32 characters.
std::string sanitize_name(std::string_view name);

// The sentences exactly as sent, without the trailing CR LF.
std::string mark_sentence(long long mark_id, std::string_view name, double lat, double lon,
                          std::string_view flag = "M");
std::string create_course_sentence(std::string_view name);
std::string heartbeat_sentence();

// Splits one received datagram into trimmed, non-empty lines (bytes above 127 become U+FFFD).
std::vector<std::string> split_lines(std::string_view datagram);

}  // namespace quaymark::expedition
