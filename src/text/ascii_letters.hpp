// ASCII forms of letters outside ASCII, for outputs whose readers take ASCII only (Expedition,
// NMEA 0183): "é" → "e", "Æ" → "AE", "ß" → "ss", typographic dashes and quotes to plain ones.
#pragma once

#include <string_view>

namespace quaymark::text {

// The ASCII form of one character outside ASCII (a Unicode code point above U+007F): "" drops it
// (combining accents, invisible characters), "_" for the wide and non-breaking blanks, "?" when
// it has none.
std::string_view ascii_form(char32_t code);

}  // namespace quaymark::text
