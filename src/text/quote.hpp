// Names quoted for status texts.
#pragma once

#include <string>
#include <string_view>

namespace quaymark::text {

// A name quoted the way the status line shows it: single quotes, or double quotes when the name
// holds a single quote and no double quote. Backslash and the quote are escaped with a backslash;
// \n, \r and \t by name; other C0 controls, DEL and C1 controls (U+0080..U+009F) as \xhh.
std::string quoted_name(std::string_view name);

}  // namespace quaymark::text
