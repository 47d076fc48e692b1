#include "tractrac/document/link_rule.hpp"

#include <cstddef>
#include <utility>

#include "text/link.hpp"
#include "text/utf8.hpp"
#include "tractrac/document/json_util.hpp"

namespace quaymark {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one name or value: "+" is a blank, "%XX" a byte; a "%" without two hex digits
// stays as it is.
std::string form_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += c;
    }
  }
  // Bytes decoded as UTF-8, each ill-formed part replaced, as the viewer decodes its query.
  return text::replace_bad_utf8(std::move(decoded));
}

// A link holding a C0 control (NUL among them) or DEL is refused whole: curl would cut it at a NUL
// or send the byte on, and either way the request is not for the link that was pasted.
std::optional<std::string> without_controls(std::string link) {
  for (char c : link) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') return std::nullopt;
  }
  return link;
}

}  // namespace

std::optional<std::string> parse_tractrac_url(std::string_view url) {
  const std::string_view link = trim_space(url);
  // A link that Python's urlsplit refuses (an unpaired bracket in its authority) has no query here.
  if (const text::LinkParts parts = text::split_link(link); parts.paired_brackets) {
    std::optional<std::string> upper_target;
    std::string_view query = parts.query;
    for (;;) {
      std::size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && equals + 1 < pair.size()) {
        std::string name = form_decode(pair.substr(0, equals));
        if (name == "target") return without_controls(form_decode(pair.substr(equals + 1)));
        if (name == "Target" && !upper_target) upper_target = form_decode(pair.substr(equals + 1));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    if (upper_target) return without_controls(std::move(*upper_target));
  }
  if (link.starts_with("http") && link.ends_with(".json")) return without_controls(std::string(link));
  return std::nullopt;
}

}  // namespace quaymark
