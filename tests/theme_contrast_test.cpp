// Every text of the window against the background it is drawn on, in both appearances: each pair
// must reach the WCAG 2.x contrast ratio of 4.5. The table of ratios is printed.
#include <cstdio>
#include <string>
#include <vector>

#include <QColor>
#include <QPalette>
#include <QString>

#include <gtest/gtest.h>

#include "main_lite/theme.hpp"

namespace {

using quaymark::TextTone;

// Two colours as text that QColor can parse, and the ratio expected between them.
struct KnownRatio {
  const char* a;
  const char* b;
  double ratio;
};

// Figures from the WCAG definition, worked by hand: a wrong channel curve or weight moves them.
TEST(ContrastRatio, MatchesTheDefinition) {
  // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance, so swapping the colours
  // changes nothing: white and black give 1.05 / 0.05 = 21 both ways. Pure red has luminance
  // 0.2126, hence 1.05 / 0.2626 = 3.998 on white. The pair with #050505 is dark enough to use the
  // straight part of the channel curve, which the bright colours do not reach.
  const KnownRatio cases[] = {
      {"#000000", "#ffffff", 21.0},  {"#ffffff", "#000000", 21.0},  {"#777777", "#ffffff", 4.478},
      {"#767676", "#ffffff", 4.542}, {"#ff0000", "#ffffff", 3.998}, {"#00ff00", "#000000", 15.3},
      {"#0000ff", "#ffffff", 8.592}, {"#3b8ed0", "#3b8ed0", 1.0},   {"#050505", "#000000", 1.030},
  };
  for (const KnownRatio& c : cases) {
    // The tolerance covers the rounding of the figures in the table, yet is small enough to tell
    // #777777 from #767676, which lie on either side of 4.5.
    EXPECT_NEAR(quaymark::contrast_ratio(QColor(c.a), QColor(c.b)), c.ratio, 0.005) << c.a << " on " << c.b;
  }
}

// One pair to measure; the label names it in the printed table and in a failure.
struct TextOnBackground {
  std::string what;
  QColor text;
  QColor background;
};

// Where each text of the window sits: the status line, link row and bottom bar on the window; the
// marks table and the row under it (the live indicator) on the tab pane; the console on its box.
std::vector<TextOnBackground> window_texts(bool dark) {
  // The palette, the colours, the tones and the pane are all asked for with the same flag, so a
  // text is not measured against a background of the other appearance.
  const QPalette palette = quaymark::appearance_palette(dark);
  const quaymark::AppearanceColours c = quaymark::appearance_colours(dark);
  const auto tone = [dark](TextTone t) { return quaymark::tone_colour(t, dark); };
  const QColor window = palette.color(QPalette::Window);
  const QColor pane = quaymark::marks_background(dark);
  const QColor console = palette.color(QPalette::Base);
  // The pairs are listed by hand and the test sees nothing else: a new text, or one moved to
  // another background, needs its row here. Disabled and hovered states have rows of their own
  // because their text or background colour differs.
  return {
      {"labels (\"Race URL:\")", palette.color(QPalette::WindowText), window},
      {"status line", tone(TextTone::muted), window},
      {"status line, error", tone(TextTone::error), window},
      {"\"Find races at:\" hint", tone(TextTone::muted), window},
      {"events link", palette.color(QPalette::Link), window},
      {"events link, hover", c.link, c.link_hover},
      {"link entry text", c.text, c.entry},
      {"link entry placeholder", palette.color(QPalette::PlaceholderText), c.entry},
      {"link entry, disabled", palette.color(QPalette::Disabled, QPalette::Text), c.entry},
      {"button text", c.button_text, c.accent},
      {"button text, hover", c.button_text, c.accent_hover},
      {"button text, disabled", c.disabled_text, c.button},
      {"label, disabled", palette.color(QPalette::Disabled, QPalette::WindowText), window},
      {"class menu", c.button_text, c.accent},
      {"class menu list", c.text, c.frame},
      {"class menu list, chosen", palette.color(QPalette::HighlightedText),
       palette.color(QPalette::Highlight)},
      {"tab", c.text, c.button},
      {"tab, selected", c.button_text, c.accent},
      {"tab, hover", c.button_text, c.accent_hover},
      {"marks table text", palette.color(QPalette::Text), pane},
      {"marks table header", c.text, pane},
      {"live: \"\u25CF Live\"", tone(TextTone::good), pane},
      {"live: \"\u25CC Reconnecting\u2026\"", tone(TextTone::waiting), pane},
      {"live: \"\u25CB Not live\"", tone(TextTone::muted), pane},
      {"live: \"\u25CB Historical\", \"Not started\"", tone(TextTone::muted), pane},
      {"Export GPX", c.on_strong, c.export_button},
      {"Export GPX, hover", c.on_strong, c.export_hover},
      {"console: sent", tone(TextTone::console_tx), console},
      {"console: received", tone(TextTone::console_rx), console},
      {"console: acknowledged", tone(TextTone::console_ack), console},
      {"console: stamps, notices", tone(TextTone::console_stamp), console},
      {"console legend", tone(TextTone::muted), pane},
      {"UDP status: working", tone(TextTone::good), window},
      {"UDP status: problem", tone(TextTone::problem), window},
      {"UDP status: error", tone(TextTone::error), window},
      {"\"\u25CF EXP\"", tone(TextTone::good), window},
      {"\"\u25CB EXP\", silent", tone(TextTone::problem), window},
      {"\"\u25CB EXP\", off", tone(TextTone::muted), window},
      {"appearance switch, About, Settings", c.small_text, window},
      {"About, Settings, hover", c.small_text, c.outline_hover},
      {"Close", c.on_strong, c.close},
      {"Close, hover", c.on_strong, c.close_hover},
      {"tool tip", palette.color(QPalette::ToolTipText), palette.color(QPalette::ToolTipBase)},
  };
}

// The limit itself passes, as the check is "at least". On white, #767676 with 4.542 would do and
// #777777 with 4.478 would not.
constexpr double READABLE = 4.5;

TEST(ThemeContrast, EveryTextIsReadableInBothAppearances) {
  // The column widths here have to match those of the row format in the loop below.
  std::printf("%-6s %-40s %-8s %-8s %6s\n", "look", "text", "colour", "on", "ratio");
  for (const bool dark : {false, true}) {
    for (const TextOnBackground& t : window_texts(dark)) {
      const double ratio = quaymark::contrast_ratio(t.text, t.background);
      // Padded as a QString because printf counts bytes: a label with a circle or an ellipsis
      // takes three bytes for that one character, and its row would come out too short.
      const QString what = QString::fromStdString(t.what).leftJustified(40);
      std::printf("%-6s %s %-8s %-8s %6.2f\n", dark ? "dark" : "light", what.toUtf8().constData(),
                  qPrintable(t.text.name()), qPrintable(t.background.name()), ratio);
      // EXPECT keeps the loop going after a failure, so the table is printed whole and every pair
      // that falls short is reported in one run.
      EXPECT_GE(ratio, READABLE) << (dark ? "dark: " : "light: ") << t.what << ' '
                                 << t.text.name().toStdString() << " on "
                                 << t.background.name().toStdString();
    }
  }
}

}  // namespace
