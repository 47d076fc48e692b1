// Text that came from outside (a race document, a server, a datagram) made fit to show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quaymark::text {

// How many characters of one piece of outside text a status message shows.
inline constexpr std::size_t SHOWN_LENGTH = 200;

// At most `length` characters of `text` (ill-formed UTF-8 replaced), cut with "…" when longer.
// The full text stays where it is kept (the marks table, the files); only messages are cut.
std::string shown(std::string_view text, std::size_t length = SHOWN_LENGTH);

// One line for a terminal: C0 controls, DEL and C1 controls written as \n, \r, \t or \xhh, so no
// byte from outside can move the cursor, change colours or forge a second line. Ill-formed UTF-8
// is replaced.
std::string terminal_line(std::string_view text);

}  // namespace quaymark::text
