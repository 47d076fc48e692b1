#include "settings/settings_json.hpp"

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

// A JSON integer: an optional minus, then 0 or digits without a leading zero.
bool is_integer_text(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (s.empty() || (s.front() == '0' && s.size() > 1)) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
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
    // Boost.JSON hands an integer to on_int64 or on_uint64 whenever it fits; one that comes here
    // is outside the 64-bit range and is kept as written.
    if (is_integer_text(number_)) {
      json::string kept(KEPT_INTEGER_MARK);
      kept.append(number_);
      number_.clear();
      return add(json::value(std::move(kept)));
    }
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

// "at line L, column C" of the byte `offset` in `text`, columns counted in characters.
std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (char c : text.substr(0, offset)) {
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;  // continuation bytes of a UTF-8 character do not count
    }
  }
  return "at line " + std::to_string(line) + ", column " + std::to_string(column);
}

SettingsRead refused(std::string problem) {
  return SettingsRead{{}, std::move(problem)};
}

}  // namespace

std::optional<std::string_view> kept_integer_text(const json::value& value) {
  const json::string* s = value.if_string();
  if (s == nullptr || !s->subview().starts_with(KEPT_INTEGER_MARK)) return std::nullopt;
  const std::string_view digits = s->subview().substr(KEPT_INTEGER_MARK.size());
  if (!is_integer_text(digits)) return std::nullopt;
  return digits;
}

SettingsRead read_settings(std::string_view text) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  bool blank = true;
  for (char c : text) blank = blank && is_blank(c);
  if (blank) return {};

  json::parse_options options;
  options.max_depth = SETTINGS_MAX_DEPTH;
  json::basic_parser<PreciseHandler> parser{options};
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec == json::error::incomplete) return refused("it ends too early");
  if (ec == json::error::too_deep)
    return refused("nested deeper than " + std::to_string(SETTINGS_MAX_DEPTH) + " levels");
  if (ec || !parser.done()) return refused("not valid JSON " + position_text(text, used));
  for (std::size_t i = used; i < text.size(); ++i) {
    if (!is_blank(text[i])) return refused("text follows the settings " + position_text(text, i));
  }
  json::value& parsed = parser.handler().result;
  if (!parsed.is_object()) return refused("its top level is not an object");
  return SettingsRead{std::move(parsed.get_object()), std::nullopt};
}

json::object parse_settings(std::string_view text) {
  return read_settings(text).settings;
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
  if (v == nullptr || !v->is_string() || kept_integer_text(*v)) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<std::string> remembered_class(const json::object& config, const std::string& document_link) {
  const json::value* by_race = config.if_contains("class_by_race");
  if (by_race == nullptr || !by_race->is_object()) return std::nullopt;
  auto id = settings_text(by_race->get_object(), document_link);
  if (!id || id->empty()) return std::nullopt;
  return id;
}

void remember_class(json::object& config, const std::string& document_link, const std::string& class_id) {
  json::value& by_race = config["class_by_race"];
  if (!by_race.is_object()) by_race = json::object();
  by_race.get_object()[document_link] = class_id;
}

}  // namespace quaymark
