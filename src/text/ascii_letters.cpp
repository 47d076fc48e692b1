#include "text/ascii_letters.hpp"

#include <array>
#include <cstddef>

namespace quaymark::text {

namespace {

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

}  // namespace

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

}  // namespace quaymark::text
