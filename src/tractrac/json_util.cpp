#include "tractrac/json_util.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quaymark {

namespace json = boost::json;

bool is_filled(const json::value* value) {
  if (value == nullptr) return false;
  switch (value->kind()) {
    case json::kind::null: return false;
    case json::kind::bool_: return value->get_bool();
    case json::kind::int64: return value->get_int64() != 0;
    case json::kind::uint64: return value->get_uint64() != 0;
    case json::kind::double_: return value->get_double() != 0.0;
    case json::kind::string: return !value->get_string().empty();
    case json::kind::array: return !value->get_array().empty();
    case json::kind::object: return !value->get_object().empty();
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

std::string shortest_real(double value) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

std::string as_text(const json::value* value) {
  if (value == nullptr) return {};
  switch (value->kind()) {
    case json::kind::null: return {};
    case json::kind::bool_: return value->get_bool() ? "True" : "False";
    case json::kind::int64: return std::to_string(value->get_int64());
    case json::kind::uint64: return std::to_string(value->get_uint64());
    case json::kind::double_: {
      double d = value->get_double();
      std::string text = shortest_real(d);
      // A whole real keeps a fractional part, as the service's own tools write it ("5.0").
      if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    case json::kind::string: return std::string(value->get_string());
    case json::kind::array:
    case json::kind::object: return json::serialize(*value);
  }
  return {};
}

std::optional<double> as_real(const json::value* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case json::kind::int64: return static_cast<double>(value->get_int64());
    case json::kind::uint64: return static_cast<double>(value->get_uint64());
    case json::kind::double_: return value->get_double();
    case json::kind::string: {
      std::string_view text = value->get_string();
      // Surrounding blanks are allowed, as number parsers of the service's tools accept them.
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
      if (text.empty()) return std::nullopt;
      if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
      }
      double result = 0.0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
      if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
      return result;
    }
    default: return std::nullopt;
  }
}

}  // namespace quaymark
