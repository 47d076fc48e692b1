// The link splitter that the link rule, the downloader and the live server addresses share.
#include "text/link.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quaymark::text {
namespace {

// Every part on a line of its own, so that a failure shows which one differs.
std::string describe(const LinkParts& parts) {
  // Both answers are string literals, so the view that line takes of them stays valid.
  const auto flag = [](bool value) { return value ? "yes" : "no"; };
  std::string text;
  // The square brackets make an empty part and a blank at either end visible: an empty port prints
  // as "port: []".
  const auto line = [&](std::string_view name, std::string_view value) {
    text.append(name).append(": [").append(value).append("]\n");
  };
  // The test compares these printed lines, not the structs, so a part added to LinkParts has to be
  // added here too or a wrong value in it goes unnoticed.
  line("scheme", parts.scheme);
  line("has authority", flag(parts.has_authority));
  line("authority", parts.authority);
  line("host and port", parts.host_port);
  line("host", parts.host);
  line("bracketed host", flag(parts.bracketed_host));
  line("port", parts.port);
  line("paired brackets", flag(parts.paired_brackets));
  line("path", parts.path);
  line("query", parts.query);
  line("fragment", parts.fragment);
  return text;
}

// Each link is split and its parts are compared with the expected ones as printed text. The cases
// fix where each part ends and that the splitter passes odd input on without judging it: "88:99"
// is returned as a port although it is no number.
TEST(SplitLink, PartsOfALink) {
  struct Case {
    const char* shows;
    std::string_view link;
    // Names just the parts a case is about; the others keep the defaults of LinkParts. Designated
    // initialisers have to follow the order in which the struct declares its members.
    LinkParts expected;
  };
  const std::vector<Case> cases = {
      {"every part",
       "wss://user:pw@Host.Example:18891/a/b;p=1?x=1&y=2#frag",
       {.scheme = "wss",
        .has_authority = true,
        .authority = "user:pw@Host.Example:18891",
        .host_port = "Host.Example:18891",
        .host = "Host.Example",
        .port = "18891",
        .path = "/a/b;p=1",
        .query = "x=1&y=2",
        .fragment = "frag"}},
      {"empty text", "", {}},
      {"a bare name is a path", "race.json", {.path = "race.json"}},
      {"the scheme keeps its letter case",
       "FTP://h/x",
       {.scheme = "FTP",
        .has_authority = true,
        .authority = "h",
        .host_port = "h",
        .host = "h",
        .path = "/x"}},
      {"a scheme of letters, digits, plus, minus and dots",
       "a1+b-c.d:rest",
       {.scheme = "a1+b-c.d", .path = "rest"}},
      {"a scheme starts with a letter", "1ab://h", {.path = "1ab://h"}},
      {"another character before the colon makes no scheme", "a_b:c", {.path = "a_b:c"}},
      {"an empty scheme is none", ":x", {.path = ":x"}},
      {"a colon in the query makes no scheme", "abc?x:y", {.path = "abc", .query = "x:y"}},
      {"a scheme without authority", "mailto:a@b", {.scheme = "mailto", .path = "a@b"}},
      {"an authority without scheme",
       "//Host/x",
       {.has_authority = true, .authority = "Host", .host_port = "Host", .host = "Host", .path = "/x"}},
      {"an empty authority",
       "file:///etc/passwd",
       {.scheme = "file", .has_authority = true, .path = "/etc/passwd"}},
      {"the authority ends at the query",
       "ws://h:8891?x=1",
       {.scheme = "ws",
        .has_authority = true,
        .authority = "h:8891",
        .host_port = "h:8891",
        .host = "h",
        .port = "8891",
        .query = "x=1"}},
      {"a question mark in the fragment starts no query",
       "http://h#f?x",
       {.scheme = "http",
        .has_authority = true,
        .authority = "h",
        .host_port = "h",
        .host = "h",
        .fragment = "f?x"}},
      {"user information ends at its last at sign",
       "ws://a@b@H:1/x",
       {.scheme = "ws",
        .has_authority = true,
        .authority = "a@b@H:1",
        .host_port = "H:1",
        .host = "H",
        .port = "1",
        .path = "/x"}},
      {"an at sign in the path is no user information",
       "ws://h/a@b",
       {.scheme = "ws",
        .has_authority = true,
        .authority = "h",
        .host_port = "h",
        .host = "h",
        .path = "/a@b"}},
      {"the port is all after the first colon",
       "ws://h:88:99/x",
       {.scheme = "ws",
        .has_authority = true,
        .authority = "h:88:99",
        .host_port = "h:88:99",
        .host = "h",
        .port = "88:99",
        .path = "/x"}},
      {"an empty port",
       "ws://h:/x",
       {.scheme = "ws",
        .has_authority = true,
        .authority = "h:",
        .host_port = "h:",
        .host = "h",
        .path = "/x"}},
      {"a bracketed host",
       "ws://[::1]:8891/x",
       {.scheme = "ws",
        .has_authority = true,
        .authority = "[::1]:8891",
        .host_port = "[::1]:8891",
        .host = "::1",
        .bracketed_host = true,
        .port = "8891",
        .path = "/x"}},
      {"text around the brackets is no host and no port",
       "ws://a[::1]x:5",
       {.scheme = "ws",
        .has_authority = true,
        .authority = "a[::1]x:5",
        .host_port = "a[::1]x:5",
        .host = "::1",
        .bracketed_host = true,
        .port = "5"}},
      {"an unclosed bracket runs to the end of the authority",
       "http://[::1:80/?target=x",
       {.scheme = "http",
        .has_authority = true,
        .authority = "[::1:80",
        .host_port = "[::1:80",
        .host = "::1:80",
        .bracketed_host = true,
        .paired_brackets = false,
        .path = "/",
        .query = "target=x"}},
      {"a closing bracket alone is part of the host",
       "http://h]:1",
       {.scheme = "http",
        .has_authority = true,
        .authority = "h]:1",
        .host_port = "h]:1",
        .host = "h]",
        .port = "1",
        .paired_brackets = false}},
      {"a bracket in the user information counts for the pairing only",
       "ws://a[@h:1",
       {.scheme = "ws",
        .has_authority = true,
        .authority = "a[@h:1",
        .host_port = "h:1",
        .host = "h",
        .port = "1",
        .paired_brackets = false}},
      {"blanks, stray percents and raw UTF-8 pass as they are",
       "https://v.example/?target=a b%zz&x=\u00f8",
       {.scheme = "https",
        .has_authority = true,
        .authority = "v.example",
        .host_port = "v.example",
        .host = "v.example",
        .path = "/",
        .query = "target=a b%zz&x=\u00f8"}},
  };
  for (const Case& c : cases) {
    // All cases share one check below, so the trace is what names the failing case in the report.
    SCOPED_TRACE(c.shows);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the multi-line
    // text lets the report point at the part that differs.
    EXPECT_EQ(describe(split_link(c.link)), describe(c.expected));
  }
}

}  // namespace
}  // namespace quaymark::text
