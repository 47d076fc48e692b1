// Outside text made fit for a status line and for a terminal.
#include "text/outside.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quaymark::text {
namespace {

TEST(ShownText, CutsLongTextWithAnEllipsisAndNeverSplitsACharacter) {
  struct Case {
    const char* shows;
    std::string text;
    // The most characters the result may have, with the ellipsis counted as one of them.
    std::size_t length;
    std::string expected;
  };
  // With length 5, "abcdef" keeps four letters and gives its fifth place to the ellipsis, while
  // "abcde" fits and stays whole. The literals with \xff are written in two pieces because a hex
  // escape would otherwise take the following "b" as another digit.
  const Case cases[] = {
      {"short text as it is", "Race 3", 10, "Race 3"},
      {"exactly the length", "abcde", 5, "abcde"},
      {"one over: the last shown place is the ellipsis", "abcdef", 5, "abcd\u2026"},
      {"characters, not bytes", "\u00e5\u00e5\u00e5\u00e5\u00e5\u00e5", 4, "\u00e5\u00e5\u00e5\u2026"},
      {"bad bytes are replaced, and count as one each",
       "a\xff"
       "b",
       5,
       "a\ufffd"
       "b"},
      {"a character cut where reading stops is not half shown", "x\u20ac\u20ac\u20ac\u20ac", 2, "x\u2026"},
      {"four-byte characters", "\U0001F6A4\U0001F6A4", 2, "\U0001F6A4\U0001F6A4"},
      {"nothing", "", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(shown(c.text, c.length), c.expected);
  }
}

TEST(ShownText, AHugeNameCostsOnlyItsHead) {
  // Called without a length, shown uses SHOWN_LENGTH, so one place fewer than that is left for the
  // name itself.
  const std::string huge(50'000'000, 'N');
  const std::string line = shown(huge);
  EXPECT_EQ(line, std::string(SHOWN_LENGTH - 1, 'N') + "\u2026");
}

TEST(TerminalLine, ControlsAreWrittenEscapedSoNothingCanForgeALine) {
  struct Case {
    const char* shows;
    std::string text;
    std::string expected;
  };
  // The NUL case passes its length of 3, since a std::string made from the bare literal would end
  // at the NUL. The C1 control takes two bytes in UTF-8 but is written as the one escape \x9b.
  const Case cases[] = {
      {"plain text stays", "Loaded: Race \u2014 5 marks", "Loaded: Race \u2014 5 marks"},
      {"a line break cannot start a forged line", "Race\nSent 3 course mark(s)",
       "Race\\nSent 3 course mark(s)"},
      {"escape sequences are shown, not run", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"carriage return, tab and DEL", "a\rb\tc\x7f", "a\\rb\\tc\\x7f"},
      {"C1 controls", "a\u009bb", "a\\x9bb"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
      {"bad UTF-8 is replaced", "a\xc0z", "a\ufffdz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(terminal_line(c.text), c.expected);
  }
}

}  // namespace
}  // namespace quaymark::text
