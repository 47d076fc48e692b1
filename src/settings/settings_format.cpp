// The settings file written in its fixed layout; settings_json.cpp reads it.
#include "settings/settings_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace quaymark {

namespace {

namespace json = boost::json;

void append_hex4(std::string& out, std::uint32_t unit) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    append_hex4(out, 0xD800 + (cp >> 10));
    append_hex4(out, 0xDC00 + (cp & 0x3FF));
  } else {
    append_hex4(out, cp);
  }
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Each byte of a malformed sequence is written as U+FFFD.
      const text::Utf8Char decoded = text::decode_utf8(s, i);
      for (std::size_t k = 0; k < (decoded.valid ? 1 : decoded.length); ++k)
        append_code_point(out, decoded.valid ? decoded.code : 0xFFFD);
      i += decoded.length;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_hex4(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// A real from to_chars' scientific form, laid out the way the settings file has always written
// reals: fixed notation with at least one fractional digit for exponents from -5 to 15, otherwise
// d.ddde+XX with at least two exponent digits.
std::string real_layout(std::string_view sci) {
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  const auto exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);
  const int decpt = exponent + 1;  // digits d1d2... stand for 0.d1d2... * 10^decpt
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(decpt));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(decpt));
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

// The shortest text that reads back to `v` (correctly rounded), in the layout above.
std::string real_text(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return real_layout(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void append_real(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "null";  // JSON has no NaN; null keeps the file readable
    return;
  }
  if (std::isinf(v)) {
    // A number too large for a double, such as 1e400, reads as infinity; writing one again keeps
    // the file valid JSON and reads back to the same value.
    out += v < 0 ? "-1e400" : "1e400";
    return;
  }
  out += real_text(v);
}

void append_newline(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// An array or an object: `brackets` alone when it is empty, otherwise each item on a line of its
// own one level deeper, commas between them, and the closing bracket back at `depth`.
template <typename Items, typename AppendItem>
void append_items(std::string& out, const Items& items, std::string_view brackets, int depth,
                  AppendItem append_item) {
  if (items.empty()) {
    out += brackets;
    return;
  }
  out += brackets.front();
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    append_newline(out, depth + 1);
    append_item(item);
  }
  append_newline(out, depth);
  out += brackets.back();
}

void append_value(std::string& out, const json::value& v, int depth) {
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      break;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case json::kind::int64:
      out += std::to_string(v.get_int64());
      break;
    case json::kind::uint64:
      out += std::to_string(v.get_uint64());
      break;
    case json::kind::double_:
      append_real(out, v.get_double());
      break;
    case json::kind::string:
      if (const auto kept = kept_integer_text(v)) {
        out += *kept;
      } else {
        append_string(out, v.get_string());
      }
      break;
    case json::kind::array:
      append_items(out, v.get_array(), "[]", depth,
                   [&](const json::value& element) { append_value(out, element, depth + 1); });
      break;
    case json::kind::object:
      append_items(out, v.get_object(), "{}", depth, [&](const json::key_value_pair& member) {
        append_string(out, member.key());
        out += ": ";
        append_value(out, member.value(), depth + 1);
      });
      break;
  }
}

}  // namespace

std::string format_settings(const json::value& value) {
  std::string out;
  append_value(out, value, 0);
  return out;
}

}  // namespace quaymark
