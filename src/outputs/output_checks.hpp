// The checks that the outputs' settings share: a port, a host, a small whole number, as typed in
// the Settings dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace quaymark {

// A port typed by the user: a whole decimal number from 1 to 65535 after trimming, with leading
// zeros and one leading "+" allowed. Nothing for any other text.
std::optional<int> parse_port_text(std::string_view trimmed_text);

// A whole number typed in an entry: digits after trimming, one leading "+" allowed; nothing for
// any other text or one too long to mean anything here.
std::optional<int> parse_small_number(std::string_view trimmed_text);

// Why `trimmed_text` cannot name a computer to send to, or nothing when it can: an IPv4 or IPv6
// address, or a name that could resolve (letters, digits and hyphens in parts of 1 to 63
// characters joined by dots, at most 253 in all, one trailing dot allowed). Only ASCII names: the
// outputs resolve names as typed, so a name in other letters is written in its "xn--" form. A
// name whose last part is all digits is taken as a mistyped IPv4 address. Nothing is looked up.
std::optional<std::string> host_problem(std::string_view trimmed_text);

// The longest host name, and how much of a refused one the refusal quotes.
inline constexpr std::size_t MAX_HOST_NAME_LENGTH = 253;

// `text` between single quotes, as a refusal quotes what was typed.
std::string quoted_as_typed(std::string_view text);

// "'boat laptop' is not a host name or an IP address: <problem>", the host cut to fit a box.
std::string host_refusal(const std::string& host, const std::string& problem);

// `text` with its first letter in lower case, to follow " — " in a status.
std::string lowered_first(std::string text);

// A stored number as the dialog shows it: integers as they are, reals cut toward zero; any other
// kind counts as absent.
std::optional<long long> stored_whole_number(const boost::json::object* member, std::string_view key);

// `member` of `parent`, made an object when it is missing or of another kind; an existing one
// keeps its place.
boost::json::object& settings_member(boost::json::object& parent, std::string_view member);

}  // namespace quaymark
