// Names quoted for status texts.
#include "text/quote.hpp"

#include <string>

#include <gtest/gtest.h>

#include "text/outside.hpp"

namespace quaymark::text {
namespace {

TEST(QuotedName, ChoosesItsQuoteAndEscapesWhatCouldMisleadTheReader) {
  struct Case {
    const char* shows;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"plain name in single quotes", "Top Mark", "'Top Mark'"},
      {"a single quote alone: double quotes", "Mary's", "\"Mary's\""},
      {"both quotes: single quotes, the single one escaped", "Mary's \"Top\"", "'Mary\\'s \"Top\"'"},
      {"a double quote alone stays", "\"Top\"", "'\"Top\"'"},
      {"a backslash is doubled", "a\\b", "'a\\\\b'"},
      {"line break, carriage return and tab by name", "a\nb\rc\td", "'a\\nb\\rc\\td'"},
      {"other C0 controls and DEL as hex", std::string("a\0b\x1b\x7f", 5), "'a\\x00b\\x1b\\x7f'"},
      {"C1 controls as hex", "a\u0085b\u009f", "'a\\x85b\\x9f'"},
      {"U+00A0 and beyond stay", "a\u00a0\u00e5\u2014", "'a\u00a0\u00e5\u2014'"},
      {"a lone lead byte stays as it is", "a\xc2", "'a\xc2'"},
      {"a lead byte before ASCII stays as it is", "a\xc2z", "'a\xc2z'"},
      {"nothing", "", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(quoted_name(c.name), c.expected);
  }
}

// Both write controls the same way; only a quoted name escapes backslashes and its quote.
TEST(QuotedName, WritesControlsAsATerminalLineDoes) {
  const std::string text = "\\ 'x' \n\r\t\x01\x7f\u0080\u009f\u00a0";
  EXPECT_EQ(quoted_name(text), "\"\\\\ 'x' \\n\\r\\t\\x01\\x7f\\x80\\x9f\u00a0\"");
  EXPECT_EQ(terminal_line(text), "\\ 'x' \\n\\r\\t\\x01\\x7f\\x80\\x9f\u00a0");
}

}  // namespace
}  // namespace quaymark::text
