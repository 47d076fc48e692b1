// Reals as text, locale-free and correctly rounded.
#pragma once

#include <string>

namespace quaymark::text {

// The shortest text that reads back to the same 64-bit value ("0" if it cannot be written).
std::string shortest_real(double value);

// Fixed notation with `decimals` digits after the point; "nan" when it cannot be written.
std::string fixed_real(double value, int decimals);

}  // namespace quaymark::text
