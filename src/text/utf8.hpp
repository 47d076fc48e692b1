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
// values beyond U+10FFFF are ill-formed.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Offset of the first ill-formed byte, or nothing when `text` is well-formed UTF-8.
std::optional<std::size_t> first_bad_utf8(std::string_view text);

// Each ill-formed part replaced by U+FFFD.
std::string replace_bad_utf8(std::string text);

// Appends the UTF-8 form of `code`.
void append_utf8(std::string& out, char32_t code);

// The first `count` characters, never splitting a character.
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace quaymark::text
