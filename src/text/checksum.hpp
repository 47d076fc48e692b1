// The checksum of NMEA-style sentences, which Expedition's sentences use too.
#pragma once

#include <string>
#include <string_view>

namespace quaymark::text {

// Two upper-case hexadecimal digits: the XOR of every byte of `body`.
inline std::string xor_checksum(std::string_view body) {
  unsigned value = 0;
  for (char c : body) value ^= static_cast<unsigned char>(c);
  constexpr std::string_view HEX = "0123456789ABCDEF";
  return {HEX[(value >> 4) & 0xF], HEX[value & 0xF]};
}

}  // namespace quaymark::text
