// UTF-8 decoding, checking and cutting: the one copy every reader and writer uses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quaymark::text {

// One decoded character. For an ill-formed sequence `valid` is false and `length` is the length of
// its longest ill-formed start (at least 1), so every byte of bad input is stepped over once.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes the character at `pos` (which must be inside `text`). Overlong forms, surrogates and
// values beyond U+10FFFF are ill-formed. Inline: every name and received line goes through it.
inline Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code = 0;
  // The second byte's range excludes overlong forms, surrogates and values beyond U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return {0, i, false};
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {0, i, false};
    code = (code << 6) | (next & 0x3Fu);
  }
  return {code, length, true};
}

// Offset of the first ill-formed byte, or nothing when `text` is well-formed UTF-8.
std::optional<std::size_t> first_bad_utf8(std::string_view text);

// Each ill-formed part replaced by U+FFFD.
std::string replace_bad_utf8(std::string text);

// Appends the UTF-8 form of `code`.
void append_utf8(std::string& out, char32_t code);

// The first `count` characters, never splitting a character.
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace quaymark::text
