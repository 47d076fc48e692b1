#include "outputs/expedition/sentences.hpp"

#include <array>
#include <utility>

#include "text/checksum.hpp"
#include "text/real_text.hpp"
#include "text/utf8.hpp"

namespace quaymark::expedition {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// ASCII forms of U+00C0..U+00FF and U+0100..U+017F, blank-separated; "?" has none.
constexpr std::string_view LATIN1_LETTERS =
    "A A A A A A AE C E E E E I I I I D N O O O O O x O U U U U Y TH ss "
    "a a a a a a ae c e e e e i i i i d n o o o o o ? o u u u u y th y";
constexpr std::string_view LATIN_EXTENDED_A_LETTERS =
    "A a A a A a C c C c C c C c D d D d E e E e E e E e E e G g G g G g G g H h H h "
    "I i I i I i I i I i IJ ij J j K k k L l L l L l L l L l N n N n N n 'n N n "
    "O o O o O o OE oe R r R r R r S s S s S s S s T t T t T t "
    "U u U u U u U u U u U u W w Y y Y Z z Z z Z z s";

constexpr std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    if (c == ' ') {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}
static_assert(count_words(LATIN1_LETTERS) == 0x100 - 0xC0);
static_assert(count_words(LATIN_EXTENDED_A_LETTERS) == 0x180 - 0x100);

// The table for U+00C0..U+017F, indexed from U+00C0.
const std::array<std::string_view, 0x180 - 0xC0>& latin_letter_table() {
  static const auto table = [] {
    std::array<std::string_view, 0x180 - 0xC0> result{};
    std::size_t index = 0;
    for (std::string_view text : {LATIN1_LETTERS, LATIN_EXTENDED_A_LETTERS}) {
      std::size_t pos = 0;
      while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        if (end > pos) result[index++] = text.substr(pos, end - pos);
        pos = end + 1;
      }
    }
    return result;
  }();
  return table;
}

// The ASCII form of one character outside ASCII: "" drops it, "?" when it has none.
std::string_view ascii_form(char32_t code) {
  if (code >= 0xC0 && code < 0x180) return latin_letter_table()[code - 0xC0];
  if (code >= 0x300 && code <= 0x36F) return "";  // combining accents of decomposed letters
  if (code == 0xA0 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F || code == 0x205F)
    return "_";  // the wide and non-breaking blanks are blanks too
  if ((code >= 0x200B && code <= 0x200D) || code == 0xFEFF) return "";  // invisible
  if (code >= 0x2010 && code <= 0x2015) return "-";
  if (code >= 0x2018 && code <= 0x201B) return "'";
  if (code >= 0x201C && code <= 0x201F) return "\"";
  if (code == 0x2026) return "...";
  return "?";
}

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
      result += ascii_form(c.code);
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
