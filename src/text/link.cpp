#include "text/link.hpp"

#include <algorithm>
#include <cstddef>

#include "text/ascii.hpp"

namespace quaymark::text {

namespace {

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// The text before the first `mark` (all of it when there is none); what follows the mark goes to
// `after`.
std::string_view cut_at(std::string_view text, char mark, std::string_view& after) {
  const std::size_t at = text.find(mark);
  if (at == std::string_view::npos) return text;
  after = text.substr(at + 1);
  return text.substr(0, at);
}

void split_authority(LinkParts& parts) {
  std::string_view host_port = parts.authority;
  if (const std::size_t at = host_port.rfind('@'); at != std::string_view::npos)
    host_port.remove_prefix(at + 1);
  parts.host_port = host_port;
  if (const std::size_t open = host_port.find('['); open != std::string_view::npos) {
    parts.bracketed_host = true;
    std::string_view after_host;
    parts.host = cut_at(host_port.substr(open + 1), ']', after_host);
    cut_at(after_host, ':', parts.port);
  } else {
    parts.host = cut_at(host_port, ':', parts.port);
  }
  parts.paired_brackets = (parts.authority.find('[') == std::string_view::npos) ==
                          (parts.authority.find(']') == std::string_view::npos);
}

}  // namespace

LinkParts split_link(std::string_view link) {
  LinkParts parts;
  // A "?" inside the fragment belongs to the fragment.
  std::string_view rest = cut_at(link, '#', parts.fragment);
  rest = cut_at(rest, '?', parts.query);
  const std::size_t colon = rest.find(':');
  const std::string_view scheme = rest.substr(0, colon);
  if (colon != std::string_view::npos && !scheme.empty() && is_ascii_alpha(scheme.front()) &&
      std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) {
    parts.scheme = scheme;
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    parts.has_authority = true;
    parts.authority = rest.substr(0, rest.find('/'));
    rest.remove_prefix(parts.authority.size());
    split_authority(parts);
  }
  parts.path = rest;
  return parts;
}

}  // namespace quaymark::text
