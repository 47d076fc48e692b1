#include "tractrac/document/json_util.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace quaymark {

namespace json = boost::json;

bool is_filled(const json::value* value) {
  if (value == nullptr) return false;
  switch (value->kind()) {
    case json::kind::null:
      return false;
    case json::kind::bool_:
      return value->get_bool();
    case json::kind::int64:
      return value->get_int64() != 0;
    case json::kind::uint64:
      return value->get_uint64() != 0;
    case json::kind::double_:
      return value->get_double() != 0.0;
    case json::kind::string:
      return !value->get_string().empty();
    case json::kind::array:
      return !value->get_array().empty();
    case json::kind::object:
      return !value->get_object().empty();
  }
  return false;
}

const json::value* member(const json::value& object, std::string_view key) {
  const json::object* obj = object.if_object();
  if (obj == nullptr) return nullptr;
  return obj->if_contains(key);
}

const json::value* filled_else(const json::value& object, std::string_view first, std::string_view second) {
  const json::value* a = member(object, first);
  if (is_filled(a)) return a;
  return member(object, second);
}

// A real as the service's own tools write it: the shortest digits that read back, in fixed notation
// with at least one fractional digit for exponents from -4 to 15, otherwise in "1.5e+16" form.
std::string real_as_text(double value) {
  if (!std::isfinite(value)) return shortest_real(value);
  std::array<char, 64> buffer{};
  auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  if (ec != std::errc()) return shortest_real(value);
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::size_t e_at = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_at);
  std::string_view exponent_text = sci.substr(e_at + 1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);  // from_chars takes no "+"
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  std::string text = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      text += "0.";
      text.append(static_cast<std::size_t>(-exponent - 1), '0');
      text += digits;
    } else {
      auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        text += digits;
        text.append(whole - digits.size(), '0');
        text += ".0";
      } else {
        text.append(digits, 0, whole);
        text += '.';
        text.append(digits, whole, std::string::npos);
      }
    }
    return text;
  }
  text += digits.front();
  if (digits.size() > 1) {
    text += '.';
    text.append(digits, 1, std::string::npos);
  }
  text += exponent < 0 ? "e-" : "e+";
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) text += '0';
  text += std::to_string(magnitude);
  return text;
}

namespace {

// The length of the white-space character at the start of `text` (ASCII and the Unicode spaces,
// as the service's tools trim them), or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  // Every Unicode space below starts with one of these bytes; most texts end the search here.
  if (c < 0x80 || (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3)) return 0;
  static constexpr std::array<std::string_view, 19> spaces = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (std::string_view s : spaces) {
    if (text.starts_with(s)) return s.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  auto c = static_cast<unsigned char>(text.back());
  if (c < 0x80) return leading_space(text.substr(text.size() - 1));
  // A multi-byte character: step back to its first byte.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) {
    --start;
  }
  std::size_t length = leading_space(text.substr(start));
  return length == text.size() - start ? length : 0;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string as_text(const json::value* value) {
  if (value == nullptr) return {};
  switch (value->kind()) {
    case json::kind::null:
      return {};
    case json::kind::bool_:
      return value->get_bool() ? "True" : "False";
    case json::kind::int64:
      return std::to_string(value->get_int64());
    case json::kind::uint64:
      return std::to_string(value->get_uint64());
    case json::kind::double_:
      return real_as_text(value->get_double());
    case json::kind::string:
      return std::string(value->get_string());
    case json::kind::array:
    case json::kind::object:
      return json::serialize(*value);
  }
  return {};
}

std::optional<double> as_real(const json::value* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case json::kind::int64:
      return static_cast<double>(value->get_int64());
    case json::kind::uint64:
      return static_cast<double>(value->get_uint64());
    case json::kind::double_:
      // The parser reads a number beyond the range of a real, such as 1e400, as an infinity: no
      // usable position either.
      if (!std::isfinite(value->get_double())) return std::nullopt;
      return value->get_double();
    case json::kind::string:
      return real_from_text(value->get_string());
    default:
      return std::nullopt;
  }
}

std::optional<double> real_from_text(std::string_view text) {
  // Surrounding blanks are allowed, as number parsers of the service's tools accept them.
  text = trim_space(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  double result = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // "nan" and "inf" are no decimal numbers; a position must stay a usable number.
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

}  // namespace quaymark
