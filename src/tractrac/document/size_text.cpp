#include "tractrac/document/size_text.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace quaymark {

namespace {

// `amount` with one decimal, without a trailing ".0".
std::string amount_text(double amount) {
  std::array<char, 32> buffer{};
  const bool whole = amount >= 10.0 || std::nearbyint(amount * 10.0) == std::nearbyint(amount) * 10.0;
  std::snprintf(buffer.data(), buffer.size(), whole ? "%.0f" : "%.1f", amount);
  return buffer.data();
}

}  // namespace

std::string size_text(std::size_t bytes) {
  constexpr double kilo = 1024.0;
  const auto amount = static_cast<double>(bytes);
  if (amount >= kilo * kilo) return amount_text(amount / (kilo * kilo)) + " MB";
  if (amount >= kilo) return amount_text(amount / kilo) + " KB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string out_of_memory_text(std::optional<std::size_t> document_bytes) {
  if (!document_bytes) return "Not enough memory to read the race document.";
  return "Not enough memory to read the race document (" + size_text(*document_bytes) + ").";
}

}  // namespace quaymark
