#include "text/real_text.hpp"

#include <array>
#include <charconv>
#include <system_error>

namespace quaymark::text {

std::string shortest_real(double value) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

std::string fixed_real(double value, int decimals) {
  // Large enough for the widest finite double in fixed notation.
  std::array<char, 400> buffer{};
  auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "nan";
  return std::string(buffer.data(), end);
}

}  // namespace quaymark::text
