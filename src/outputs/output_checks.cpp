#include "outputs/output_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include "text/outside.hpp"

namespace quaymark {

namespace {

constexpr std::size_t MAX_LABEL_LENGTH = 63;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view without_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<int> parse_port_text(std::string_view trimmed_text) {
  const std::string_view digits = without_plus(trimmed_text);
  if (digits.empty()) return std::nullopt;
  long value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    // Leading zeros may make the text long; stop counting once it is out of range.
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> parse_small_number(std::string_view trimmed_text) {
  const std::string_view digits = without_plus(trimmed_text);
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::string> host_problem(std::string_view text) {
  const std::string bad_characters = "a name holds only letters, digits, hyphens and dots.";
  if (text.empty()) return "the entry is empty.";
  // The address parser reads up to the first NUL and would take what follows for a valid address.
  if (text.find('\0') != std::string_view::npos) return bad_characters;
  // Boost.URL's grammar, not the system's inet_pton: Windows' takes "1.2.3" and "[::1]" too.
  if (boost::urls::parse_ipv4_address(text) || boost::urls::parse_ipv6_address(text)) return std::nullopt;
  const auto is_address_character = [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.' ||
           c == '[' || c == ']';
  };
  if (text.find(':') != std::string_view::npos && std::all_of(text.begin(), text.end(), is_address_character))
    return "an IPv6 address is up to eight groups of hexadecimal digits separated by colons.";

  const auto is_letter_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c);
  };
  for (const char c : text) {
    if (!is_letter_or_digit(c) && c != '-' && c != '.') return bad_characters;
  }
  std::string_view name = text;
  // The trailing dot of a fully qualified name is not a part of it.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.size() > MAX_HOST_NAME_LENGTH) return "a name is at most 253 characters.";
  std::string_view last_label;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (label.empty()) return "a name has no empty part between its dots.";
    if (label.size() > MAX_LABEL_LENGTH) return "each part of a name between dots is at most 63 characters.";
    if (label.front() == '-' || label.back() == '-') return "no part of a name begins or ends with a hyphen.";
    last_label = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // No top-level domain is all digits; such text is an address with a wrong count or value.
  if (std::all_of(last_label.begin(), last_label.end(), is_digit))
    return "an IPv4 address is four numbers from 0 to 255 separated by dots.";
  return std::nullopt;
}

std::string quoted_as_typed(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

std::string host_refusal(const std::string& host, const std::string& problem) {
  return quoted_as_typed(text::shown(host, MAX_HOST_NAME_LENGTH + 1)) +
         " is not a host name or an IP address: " + problem;
}

std::string lowered_first(std::string text) {
  if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z')
    text.front() = static_cast<char>(text.front() - 'A' + 'a');
  return text;
}

std::optional<long long> stored_whole_number(const boost::json::object* member, std::string_view key) {
  if (member == nullptr) return std::nullopt;
  const boost::json::value* v = member->if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    const auto u = v->get_uint64();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v->is_double()) {
    const double d = std::trunc(v->get_double());
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

boost::json::object& settings_member(boost::json::object& parent, std::string_view member) {
  boost::json::value& value = parent[member];
  if (!value.is_object()) value = boost::json::object();
  return value.get_object();
}

}  // namespace quaymark
