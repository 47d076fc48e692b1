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

// Appends `text` with its controls written out: \n, \r and \t by name, other C0 controls, DEL and
// C1 controls (U+0080..U+009F in UTF-8) as \xhh. Each byte of `backslashed` is written after a
// backslash; every other byte, ill-formed UTF-8 included, as it is.
void append_escaped(std::string& out, std::string_view text, std::string_view backslashed = {});

// One line for a terminal: C0 controls, DEL and C1 controls written as \n, \r, \t or \xhh, so no
// byte from outside can move the cursor, change colours or forge a second line. Ill-formed UTF-8
// is replaced.
std::string terminal_line(std::string_view text);

}  // namespace quaymark::text
