#include "text/outside.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace quaymark::text {

std::string shown(std::string_view text, std::size_t length) {
  if (length == 0) return text.empty() ? std::string() : std::string("\u2026");
  // Only the head can be shown: every character, even a replaced bad byte, takes a byte or more.
  const std::size_t head = std::min(text.size(), (length + 1) * 4);
  const std::string clean = replace_bad_utf8(std::string(text.substr(0, head)));
  std::string kept = utf8_prefix(clean, length);
  if (kept.size() == clean.size() && head == text.size()) return kept;
  return utf8_prefix(clean, length - 1) + "\u2026";
}

void append_escaped(std::string& out, std::string_view text, std::string_view backslashed) {
  static constexpr char hex[] = "0123456789abcdef";
  auto hex_escape = [&out](unsigned value) {
    out += "\\x";
    out += hex[(value >> 4) & 0xF];
    out += hex[value & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (backslashed.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      hex_escape(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      hex_escape(next);  // C1 controls U+0080..U+009F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string terminal_line(std::string_view text) {
  const std::string clean = replace_bad_utf8(std::string(text));
  std::string out;
  out.reserve(clean.size());
  append_escaped(out, clean);
  return out;
}

}  // namespace quaymark::text
