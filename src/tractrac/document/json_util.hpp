// The race document's value rules shared by every reader: "filled", text form, numeric form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "text/real_text.hpp"

namespace quaymark {

// True when the value is present and not null, false, zero, "", [] or {}.
bool is_filled(const boost::json::value* value);

// The member `key` of `object` when `object` is an object holding it; otherwise nullptr.
const boost::json::value* member(const boost::json::value& object, std::string_view key);

// The value of `first` when filled, else the value of `second` (possibly nullptr).
const boost::json::value* filled_else(const boost::json::value& object, std::string_view first,
                                      std::string_view second);

// `text` without white space at both ends (ASCII and Unicode spaces).
std::string_view trim_space(std::string_view text);

// A value taken as text: strings as they are, numbers as their decimal digits (reals as "5.0",
// "0.0001", "1e+16"), true/false as "True"/"False", null as "".
std::string as_text(const boost::json::value* value);

// A number, or a string holding a decimal number, as a finite real; anything else (including a
// number too large for a real) gives nothing.
std::optional<double> as_real(const boost::json::value* value);

// The text form of a real, as as_text writes it.
std::string real_as_text(double value);
// A text holding a decimal number, as as_real reads a string: blanks around it and one leading "+"
// allowed, the correctly rounded value, finite only.
std::optional<double> real_from_text(std::string_view text);

// Readers and writers of the document's values call it unqualified.
using text::shortest_real;

}  // namespace quaymark
