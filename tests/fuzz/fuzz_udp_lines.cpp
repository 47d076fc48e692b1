// The receive loop's line splitting, and the framing of the sentences sent, on arbitrary bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_checks.hpp"
#include "outputs/expedition/udp_sender.hpp"

namespace {

using quaymark::ExpeditionUDP;
using quaymark::fuzz::require;

// 0x1f is left out on purpose of this set: is_blank takes it, so it is trimmed at the edges of a
// line but may stand inside one.
bool is_line_end(char c) {
  return std::string_view("\r\n\v\f\x1c\x1d\x1e").find(c) != std::string_view::npos;
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\x1f' || is_line_end(c);
}

void check_lines(std::string_view datagram) {
  std::size_t breaks = 0;
  for (char c : datagram) breaks += is_line_end(c) ? 1 : 0;
  const std::vector<std::string> lines = ExpeditionUDP::split_lines(datagram);
  // An upper bound only: "a\r\nb" has two line ends, which allows three lines, yet holds two with
  // text. Blank lines are dropped, which lowers the count further.
  require(lines.size() <= breaks + 1, "no more lines than line ends allow");
  for (const std::string& line : lines) {
    // Must come before the trim check, because front() and back() are undefined on an empty
    // string.
    require(!line.empty(), "no empty line is delivered");
    require(!is_blank(line.front()) && !is_blank(line.back()), "lines are trimmed");
    for (char c : line) require(!is_line_end(c), "a line holds no line end");
    // Bytes above 127 only appear as whole U+FFFD characters.
    for (std::size_t i = 0; i < line.size();) {
      // Plain char may be signed, which would make bytes above 127 negative and let them pass as
      // ASCII without the cast.
      if (static_cast<unsigned char>(line[i]) < 0x80) {
        ++i;
        continue;
      }
      // compare() clamps to the end of the line, so a character cut short there fails to match
      // instead of being read past; a match proves that the step of three stays inside.
      require(line.compare(i, 3, "\xef\xbf\xbd") == 0, "bytes above 127 arrive as U+FFFD");
      i += 3;
    }
  }
}

// Accepts "-4.500000": without the minus the dot is at 1 and 8 - 1 - 1 = 6 digits follow. Refuses
// ".500000", "1e5" and a second dot.
bool is_fixed_six(std::string_view field) {
  if (field.starts_with('-')) field.remove_prefix(1);
  const std::size_t dot = field.find('.');
  if (dot == std::string_view::npos || dot == 0 || field.size() - dot - 1 != 6) return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (i != dot && !(field[i] >= '0' && field[i] <= '9')) return false;
  }
  return true;
}

// Keeps empty fields, so "a,,b" gives three and an empty sentence gives one. The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view sentence) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = sentence.find(',');
    fields.push_back(sentence.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    sentence.remove_prefix(comma + 1);
  }
}

// Whatever a mark or course is called, its sentence stays one ASCII line with its own fields.
void check_sentences(std::string_view name, double lat, double lon) {
  const std::string clean = ExpeditionUDP::sanitize_name(name);
  require(clean.size() <= 32, "a sent name has at most 32 characters");
  require(clean.find_first_of(", \r\n") == std::string::npos, "a sent name cannot split a sentence");

  const std::string mark = ExpeditionUDP::mark_sentence(7, name, lat, lon);
  require(quaymark::fuzz::is_ascii(mark), "a mark sentence is ASCII");
  require(mark.find_first_of("\r\n") == std::string::npos, "a mark sentence is one line");
  // The last star is the one that starts the checksum, so a star earlier in the sentence would not
  // mislead the search.
  const std::size_t star = mark.rfind('*');
  require(star != std::string::npos && star + 3 == mark.size(), "a mark sentence ends in * and two digits");
  require(ExpeditionUDP::_checksum(std::string_view(mark).substr(0, star)) == mark.substr(star + 1),
          "the checksum covers everything before the *");
  const std::vector<std::string_view> fields = split_fields(std::string_view(mark).substr(0, star));
  require(fields.size() == 6, "a mark sentence has six fields");
  require(fields[0] == "#M" && fields[1] == "7" && fields[2] == clean && fields[5] == "M",
          "the fields stand in their places");
  // The input bytes can form a NaN or an infinity, which have no decimals to check; the field
  // count, checksum and ASCII rules above still apply to them.
  if (std::isfinite(lat) && std::isfinite(lon)) {
    require(is_fixed_six(fields[3]) && is_fixed_six(fields[4]), "coordinates have six decimals, no exponent");
  }

  const std::string course = ExpeditionUDP::create_course_sentence(name);
  require(course == "#C,CREATECOURSE," + clean, "a course sentence is bare, with the sent name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_lines(bytes);

  // The first 16 bytes, when there are that many, are the coordinates; the rest is the name.
  double lat = 50.1234567;
  double lon = -4.5;
  std::string_view name = bytes;
  if (size >= 16) {
    // Copied rather than cast, since the buffer need not be aligned for a double; every bit
    // pattern is let through, NaN included.
    std::memcpy(&lat, data, sizeof lat);
    std::memcpy(&lon, data + 8, sizeof lon);
    // With exactly 16 bytes the name becomes empty, so that case is tried too.
    name.remove_prefix(16);
  }
  check_sentences(name, lat, lon);
  return 0;
}
