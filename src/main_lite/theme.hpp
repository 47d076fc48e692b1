// The two appearances of the window (light and dark, blue accent) and the system's choice at start.
#pragma once

#include <optional>

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace quaymark {

// "light" when the Windows setting for applications asks for it; "dark" otherwise and on every
// other platform.
QString _detect_windows_theme();

// True for "dark", false for "light"; nothing for any other text.
std::optional<bool> appearance_from_text(const QString& text);

QPalette appearance_palette(bool dark);
QString appearance_style_sheet(bool dark);

// Fusion style with the palette and style sheet of one appearance; every widget follows.
void apply_appearance(QApplication& app, bool dark);

// Background of the marks table, which the palette alone does not give.
QColor marks_background(bool dark);

// Relative luminance of an sRGB colour as WCAG 2.x defines it: 0 for black, 1 for white.
double relative_luminance(const QColor& colour);
// WCAG 2.x contrast ratio of two colours, from 1 (the same) to 21 (black on white), either order.
// Every text of the window reaches 4.5 against the background it is drawn on.
double contrast_ratio(QColor a, QColor b);

// What a coloured text tells. Each tone has one value per appearance, so that it keeps its meaning
// (green good, amber waiting, orange a problem, red an error, grey idle) and stays readable on
// the window, the tab pane and the console of that appearance.
enum class TextTone {
  good,           // "● Live", a working UDP link, "● EXP"
  waiting,        // "◌ Reconnecting…"
  problem,        // a UDP link that does not work as asked, "○ EXP" while Expedition is silent
  error,          // a message in the status line that says something failed
  muted,          // the status line, "○ Not live", "○ Historical", hints and legends
  console_tx,     // sentences sent
  console_rx,     // sentences received
  console_ack,    // acknowledgements
  console_stamp,  // the time stamps and the console's own notices
};
QColor tone_colour(TextTone tone, bool dark);
// The same as "#rrggbb", for style sheets.
QString tone_name(TextTone tone, bool dark);

// The colours of one appearance that the palette and the style sheet are made of, by what they
// paint; the contrast test reads them here.
struct AppearanceColours {
  QColor window;   // the window, the status line, the link row and the bottom bar
  QColor frame;    // the tab pane: the marks table and the row under it
  QColor textbox;  // the console
  QColor entry;    // the link entry
  QColor button;   // tabs not selected, disabled buttons
  QColor accent;   // buttons, the class menu, the selected tab
  QColor accent_hover;
  QColor close;  // Close
  QColor close_hover;
  QColor export_button;  // Export GPX
  QColor export_hover;
  QColor outline_hover;  // About and Settings under the pointer
  QColor link_hover;
  QColor text;
  QColor small_text;   // About, Settings, the appearance switch
  QColor button_text;  // on the accent
  QColor on_strong;    // on Close and Export GPX
  QColor link;
  QColor placeholder;
  QColor disabled_text;
};
AppearanceColours appearance_colours(bool dark);

}  // namespace quaymark
