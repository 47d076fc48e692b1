#include "text/quote.hpp"

namespace quaymark::text {

std::string quoted_name(std::string_view name) {
  bool has_single = name.find('\'') != std::string_view::npos;
  bool has_double = name.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  static constexpr char hex[] = "0123456789abcdef";
  auto hex_escape = [](std::string& out, unsigned value) {
    out += "\\x";
    out += hex[(value >> 4) & 0xF];
    out += hex[value & 0xF];
  };
  std::string out(1, quote);
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      hex_escape(out, c);
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      hex_escape(out, static_cast<unsigned char>(name[i + 1]));  // C1 controls U+0080..U+009F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

}  // namespace quaymark::text
