// Links split into their parts the lenient way browsers and Python's urlsplit do. Boost.URL refuses
// links with blanks, raw non-ASCII text or a stray "%", which pasted links carry, and it reads
// "ws://1.2.3.4.5:8891" as the host 1.2.3.4.
#pragma once

#include <string_view>

namespace quaymark::text {

// The parts of one link, each a view into it as written; a part the link lacks is empty. Nothing is
// checked beyond what finding the parts needs: each reader applies its own rules to them. (The
// braces let a table of links name only the parts it expects.)
struct LinkParts {
  // Before the first ":" when that is a scheme: a letter, then letters, digits, "+", "-" or ".".
  std::string_view scheme{};
  bool has_authority = false;    // "//" follows the scheme
  std::string_view authority{};  // after "//" up to the first "/", "?" or "#"
  std::string_view host_port{};  // the authority after its last "@", which ends the user information
  // Between the first "[" and the first "]" after it (to the end when there is none), or else
  // before the first ":".
  std::string_view host{};
  bool bracketed_host = false;  // host_port holds a "["
  std::string_view port{};      // after the first ":" behind the host
  bool paired_brackets = true;  // the authority holds both "[" and "]" or neither, as urlsplit requires
  std::string_view path{};      // after the authority up to "?" or "#", ";params" included
  std::string_view query{};     // after the first "?" up to "#"
  std::string_view fragment{};  // after the first "#"
};

LinkParts split_link(std::string_view link);

}  // namespace quaymark::text
