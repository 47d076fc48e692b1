#include "outputs/expedition/sentences.hpp"

#include <utility>

#include "text/ascii_letters.hpp"
#include "text/checksum.hpp"
#include "text/real_text.hpp"
#include "text/utf8.hpp"

namespace quaymark::expedition {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// to_chars underneath: locale-independent and correctly rounded, unlike printf under a "," locale.
std::string format_coordinate(double value) {
  return text::fixed_real(value, 6);
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1C' || c == '\x1D' || c == '\x1E';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || is_line_end(c) || c == '\x1F';
}

// The sentence followed by "*" and its checksum.
std::string checksummed(std::string sentence) {
  const std::string sum = checksum(sentence);
  sentence += '*';
  sentence += sum;
  return sentence;
}

}  // namespace

std::string checksum(std::string_view text) {
  return text::xor_checksum(text);
}

std::string sanitize_name(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size() && result.size() < MAX_NAME_LENGTH) {
    const text::Utf8Char c = text::decode_utf8(name, pos);
    pos += c.length;
    if (!c.valid) {
      // One "?" for every byte stepped over, as if each were a character of its own.
      result.append(c.length, '?');
    } else if (c.code == ',' || c.code == ' ' || c.code == '\r' || c.code == '\n') {
      // A line break would end the sentence early at Expedition, cutting off its checksum.
      result += '_';
    } else if (c.code < 0x80) {
      result += static_cast<char>(c.code);
    } else {
      result += text::ascii_form(c.code);
    }
  }
  if (result.size() > MAX_NAME_LENGTH) result.resize(MAX_NAME_LENGTH);
  return result;
}

std::string mark_sentence(long long mark_id, std::string_view name, double lat, double lon,
                          std::string_view flag) {
  std::string sentence = "#M," + std::to_string(mark_id) + "," + sanitize_name(name) + "," +
                         format_coordinate(lat) + "," + format_coordinate(lon) + ",";
  sentence += flag;
  return checksummed(std::move(sentence));
}

std::string create_course_sentence(std::string_view name) {
  // Bare: Expedition takes the whole rest of the line as the course's name.
  return "#C,CREATECOURSE," + sanitize_name(name);
}

std::string heartbeat_sentence() {
  return checksummed("#S,HEARTBEAT");
}

std::vector<std::string> split_lines(std::string_view datagram) {
  std::vector<std::string> lines;
  std::string line;
  auto finish_line = [&] {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && is_blank(line[begin])) ++begin;
    while (end > begin && is_blank(line[end - 1])) --end;
    if (end > begin) lines.emplace_back(line, begin, end - begin);
    line.clear();
  };
  for (std::size_t i = 0; i < datagram.size(); ++i) {
    char c = datagram[i];
    if (is_line_end(c)) {
      if (c == '\r' && i + 1 < datagram.size() && datagram[i + 1] == '\n') ++i;
      finish_line();
    } else if (static_cast<unsigned char>(c) > 127) {
      line += REPLACEMENT_CHARACTER;
    } else {
      line += c;
    }
  }
  finish_line();
  return lines;
}

}  // namespace quaymark::expedition
