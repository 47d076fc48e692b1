#include "main_lite/settings_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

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

// Decodes one UTF-8 sequence at `i`; a malformed one yields U+FFFD and consumes one byte.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  int length = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(length) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char c = byte(i + static_cast<std::size_t>(k));
    if ((c & 0xC0u) != 0x80u) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3Fu);
  }
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(length);
  return cp;
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      append_code_point(out, next_code_point(s, i));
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

void append_value(std::string& out, const json::value& v, int depth) {
  const auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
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
      append_string(out, v.get_string());
      break;
    case json::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& element : a) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        append_value(out, element, depth + 1);
      }
      newline(depth);
      out += ']';
      break;
    }
    case json::kind::object: {
      const auto& o = v.get_object();
      if (o.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& member : o) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        append_string(out, member.key());
        out += ": ";
        append_value(out, member.value(), depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
  }
}

// Builds the settings value from Boost.JSON's event parser, taking each real from its own text
// with std::from_chars: Boost.JSON 1.81's own conversion reads some long reals a unit or two off,
// which would shift such a value a little at every save and read.
class PreciseHandler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  json::value result;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) {
    open_.push_back(Frame{json::array{}, {}});
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_object_begin(boost::system::error_code&) {
    open_.push_back(Frame{json::object{}, {}});
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_string_part(json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    json::value v(text_);
    text_.clear();
    return add(std::move(v));
  }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    open_.back().key = std::move(text_);
    text_.clear();
    return true;
  }
  bool on_number_part(json::string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, boost::system::error_code&) {
    number_.clear();
    return add(json::value(i));
  }
  bool on_uint64(std::uint64_t u, json::string_view, boost::system::error_code&) {
    number_.clear();
    return add(json::value(u));
  }
  bool on_double(double d, json::string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    double precise = d;
    const auto res = std::from_chars(number_.data(), number_.data() + number_.size(), precise);
    // Out of range (1e400 and the like): Boost.JSON's infinity or zero stands.
    if (res.ec != std::errc{}) precise = d;
    number_.clear();
    return add(json::value(precise));
  }
  bool on_bool(bool b, boost::system::error_code&) { return add(json::value(b)); }
  bool on_null(boost::system::error_code&) { return add(json::value(nullptr)); }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }

 private:
  struct Frame {
    json::value container;
    std::string key;
  };

  bool add(json::value v) {
    if (open_.empty()) {
      result = std::move(v);
    } else if (json::array* array = open_.back().container.if_array()) {
      array->push_back(std::move(v));
    } else {
      // A repeated name keeps its first place and takes the last value.
      open_.back().container.get_object().insert_or_assign(open_.back().key, std::move(v));
    }
    return true;
  }
  bool close() {
    json::value done = std::move(open_.back().container);
    open_.pop_back();
    return add(std::move(done));
  }

  std::vector<Frame> open_;
  std::string text_;
  std::string number_;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

json::object parse_settings(std::string_view text) {
  json::basic_parser<PreciseHandler> parser{json::parse_options{}};
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || !parser.done()) return {};
  for (char c : text.substr(used)) {
    if (!is_blank(c)) return {};
  }
  json::value& parsed = parser.handler().result;
  if (!parsed.is_object()) return {};
  return std::move(parsed.get_object());
}

std::string format_settings(const json::value& value) {
  std::string out;
  append_value(out, value, 0);
  return out;
}

std::optional<int> settings_whole_number(const json::value* value) {
  if (value == nullptr) return std::nullopt;
  constexpr auto lo = static_cast<double>(std::numeric_limits<int>::min());
  constexpr auto hi = static_cast<double>(std::numeric_limits<int>::max());
  switch (value->kind()) {
    case json::kind::int64: {
      const std::int64_t n = value->get_int64();
      if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
      return static_cast<int>(n);
    }
    case json::kind::uint64: {
      const std::uint64_t n = value->get_uint64();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(n);
    }
    case json::kind::double_: {
      const double cut = std::trunc(value->get_double());
      if (!(cut >= lo && cut <= hi)) return std::nullopt;
      return static_cast<int>(cut);
    }
    case json::kind::string: {
      std::string_view s = value->get_string();
      while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
      while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
      bool negative = false;
      if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
      }
      if (s.empty()) return std::nullopt;
      long long n = 0;
      const auto res = std::from_chars(s.data(), s.data() + s.size(), n);
      if (res.ec != std::errc{} || res.ptr != s.data() + s.size()) return std::nullopt;
      if (negative) n = -n;
      if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
      return static_cast<int>(n);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> settings_text(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

UdpLinkSettings read_udp_settings(const json::object& config) {
  UdpLinkSettings settings;
  const json::value* udp_value = config.if_contains("udp");
  if (udp_value == nullptr || !udp_value->is_object()) return settings;
  const json::object& udp = udp_value->get_object();
  const json::value* enabled = udp.if_contains("enabled");
  settings.enabled = enabled != nullptr && enabled->is_bool() && enabled->get_bool();
  if (auto host = settings_text(udp, "host"); host && !host->empty()) settings.host = *host;
  settings.tx_port = settings_whole_number(udp.if_contains("tx_port")).value_or(10110);
  if (auto rx = settings_whole_number(udp.if_contains("rx_port")); rx && *rx != 0) settings.rx_port = rx;
  return settings;
}

}  // namespace quaymark
