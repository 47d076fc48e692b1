/*
 * Keeps the application's colours as light and dark pairs and derives from them all that is drawn:
 * a palette, a style sheet and single colours for code that paints or writes text itself. The
 * `dark` flag travels through each of these functions down to Pair::pick, which chooses the side.
 * apply_appearance puts style, palette and sheet on the application together, so that widgets the
 * sheet does not cover still match. The detection function and appearance_from_text share the
 * words "dark" and "light", so the result of one can be fed to the other. The luminance functions
 * measure how readable one colour is on another.
 */
#include "main_lite/theme.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

namespace quaymark {

namespace {

// Colour pairs of the classic blue theme: light first, dark second.
struct Pair {
  // Plain literals keep the pairs constexpr, so the table needs no set-up at program start; a
  // QString is made only when a side is picked.
  const char* light;
  const char* dark;
  QString pick(bool dark_mode) const { return QString::fromLatin1(dark_mode ? dark : light); }
};

// Every text colour reaches a contrast ratio of 4.5 on the backgrounds it is drawn on (the
// contrast test prints the figures); the light values are darker than the classic theme's.
constexpr Pair WINDOW_BG{"#ebebeb", "#242424"};
// Shared by the marks table, tab panes, drop-down lists and tooltips, so a change here shows in
// all of them and affects the contrast of the text on each.
constexpr Pair FRAME_BG{"#dbdbdb", "#2b2b2b"};
constexpr Pair TEXT{"#1a1a1a", "#dce4ee"};
constexpr Pair ENTRY_BG{"#f9f9fa", "#343638"};
constexpr Pair ENTRY_BORDER{"#979da2", "#565b5e"};
constexpr Pair TEXTBOX_BG{"#f9f9fa", "#1d1e1e"};
// Background of buttons, combo boxes, the selected tab and selected text. BUTTON_TEXT is drawn on
// it and on its hover shade, so check both when changing either.
constexpr Pair ACCENT{"#1f6aa5", "#1b5e95"};
constexpr Pair ACCENT_HOVER{"#174f7d", "#144870"};
constexpr Pair BUTTON_TEXT{"#ffffff", "#dce4ee"};
constexpr Pair BUTTON_BG{"#cfcfcf", "#333333"};
constexpr Pair PLACEHOLDER{"#5f6368", "#a0a0a0"};
// Drawn on BUTTON_BG for a disabled button and, through the palette, on whatever lies behind other
// disabled widgets.
constexpr Pair DISABLED_TEXT{"#555555", "#a0a0a0"};
constexpr Pair SMALL_TEXT{"#1a1a1a", "#e5e5e5"};     // gray10 / gray90
constexpr Pair OUTLINE_HOVER{"#bfbfbf", "#474747"};  // gray75 / gray28
constexpr Pair LINK{"#0a4fbd", "#4a9eff"};
constexpr Pair LINK_HOVER{"#d4d4d4", "#333333"};
constexpr Pair SCROLL_HANDLE{"#8c8c8c", "#696969"};  // gray55 / gray41
constexpr Pair SCROLL_HOVER{"#666666", "#878787"};   // gray40 / gray53
constexpr Pair CLOSE_BG{"#c0392b", "#922b21"};
// Hovering darkens the close button in light mode and brightens it in dark mode, where the hover
// shade is the light mode's resting colour.
constexpr Pair CLOSE_HOVER{"#a93226", "#c0392b"};
constexpr Pair EXPORT_BG{"#2e7d32", "#2e7d32"};
constexpr Pair EXPORT_HOVER{"#1b5e20", "#1b5e20"};
// Text on the close and export buttons, whose backgrounds are strong enough in both modes to take
// the same white.
constexpr Pair ON_STRONG{"#ffffff", "#ffffff"};

// Text tones: dark shades for the light backgrounds, bright ones for the dark. In light mode
// TONE_RX equals TONE_GOOD and TONE_ACK equals TONE_WAITING, so colour alone does not tell those
// apart there.
constexpr Pair TONE_GOOD{"#1e6b24", "#4caf50"};
constexpr Pair TONE_WAITING{"#8a5300", "#ffb300"};
constexpr Pair TONE_PROBLEM{"#a14000", "#ff9800"};
constexpr Pair TONE_ERROR{"#b3261e", "#ff6b6b"};
constexpr Pair TONE_MUTED{"#595e63", "#9aa0a6"};
constexpr Pair TONE_TX{"#0b57d0", "#64b5f6"};
constexpr Pair TONE_RX{"#1e6b24", "#81c784"};
constexpr Pair TONE_ACK{"#8a5300", "#ffb74d"};

// Returns a reference to one of the constants above, which live as long as the program.
const Pair& tone_pair(TextTone tone) {
  switch (tone) {
    case TextTone::good:
      return TONE_GOOD;
    case TextTone::waiting:
      return TONE_WAITING;
    case TextTone::problem:
      return TONE_PROBLEM;
    case TextTone::error:
      return TONE_ERROR;
    case TextTone::console_tx:
      return TONE_TX;
    case TextTone::console_rx:
      return TONE_RX;
    case TextTone::console_ack:
      return TONE_ACK;
    // Listed by name instead of under a default label, so compilers that check enum switches can
    // point out a newly added tone. Until it gets a case, such a tone is drawn muted.
    case TextTone::muted:
    case TextTone::console_stamp:
      break;
  }
  return TONE_MUTED;
}

// sRGB channel (0..1) to linear light, as WCAG 2.x writes it.
double linear_channel(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QColor colour(const Pair& pair, bool dark) {
  return QColor(pair.pick(dark));
}

}  // namespace

QString _detect_windows_theme() {
#if defined(Q_OS_WIN)
  QSettings personalize(
      QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
      QSettings::NativeFormat);
  // A missing or unreadable registry value leaves `ok` false and so counts as dark, as does any
  // number other than 1.
  bool ok = false;
  const int value = personalize.value(QStringLiteral("AppsUseLightTheme")).toInt(&ok);
  return ok && value == 1 ? QStringLiteral("light") : QStringLiteral("dark");
#else
  return QStringLiteral("dark");
#endif
}

// The match is exact, so "Dark" or an empty text gives nothing and the caller has to choose.
std::optional<bool> appearance_from_text(const QString& text) {
  if (text == QLatin1String("dark")) return true;
  if (text == QLatin1String("light")) return false;
  return std::nullopt;
}

QPalette appearance_palette(bool dark) {
  QPalette p;
  const QColor text = colour(TEXT, dark);
  p.setColor(QPalette::Window, colour(WINDOW_BG, dark));
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, colour(TEXTBOX_BG, dark));
  p.setColor(QPalette::AlternateBase, colour(FRAME_BG, dark));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, colour(BUTTON_BG, dark));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, colour(ACCENT, dark));
  p.setColor(QPalette::HighlightedText, colour(BUTTON_TEXT, dark));
  p.setColor(QPalette::Link, colour(LINK, dark));
  p.setColor(QPalette::LinkVisited, colour(LINK, dark));
  p.setColor(QPalette::PlaceholderText, colour(PLACEHOLDER, dark));
  p.setColor(QPalette::ToolTipBase, colour(FRAME_BG, dark));
  p.setColor(QPalette::ToolTipText, text);
  // lighter(120) raises the brightness by a fifth: #333333 becomes about #3d3d3d in dark mode,
  // while #ebebeb in light mode runs past the maximum and ends as white.
  p.setColor(QPalette::Light, colour(dark ? BUTTON_BG : WINDOW_BG, dark).lighter(120));
  p.setColor(QPalette::Mid, colour(ENTRY_BORDER, dark));
  p.setColor(QPalette::Dark, colour(ENTRY_BORDER, dark).darker(130));
  // Must follow the calls above: setColor without a group sets the role for all groups, disabled
  // included, and would overwrite these three.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, colour(DISABLED_TEXT, dark));
  }
  return p;
}

// The names after # are object names, so a widget gets such a rule only if its object name
// matches. Id rules outrank plain type rules, which is why the focus rule repeats the ids of
// buttons that set their own border. Plain buttons and combo boxes carry a transparent 2px border,
// so that the focus ring appears without moving their content. In a type selector Qt writes the
// namespace separator :: as two hyphens.
QString appearance_style_sheet(bool dark) {
  QString css = QStringLiteral(R"(
QLineEdit { background: @entry_bg; color: @text; border: 2px solid @entry_border; border-radius: 6px; padding: 3px 6px; }
QPushButton { background: @accent; color: @button_text; border: 2px solid transparent; border-radius: 6px; padding: 2px 8px; min-height: 20px; }
QPushButton:hover { background: @accent_hover; }
QPushButton:disabled { background: @button_bg; color: @disabled; }
QPushButton#linkButton { background: transparent; color: @link; border: none; border-radius: 4px; padding: 0px 2px; min-height: 20px; max-height: 20px; text-align: left; }
QPushButton#linkButton:hover { background: @link_hover; }
QPushButton#outlineButton { background: transparent; color: @small_text; border: 1px solid @entry_border; font-size: 11px; }
QPushButton#outlineButton:hover { background: @outline_hover; }
QPushButton#cornerButton { background: transparent; color: @small_text; border: 1px solid @entry_border; border-radius: 4px; padding: 0px 6px; min-height: 18px; max-height: 18px; font-size: 11px; }
QPushButton#cornerButton:hover { background: @outline_hover; }
QCheckBox#cornerCheck { color: @small_text; font-size: 11px; }
QPushButton#closeButton { background: @close_bg; color: @on_strong; border: 2px solid transparent; font-size: 11px; }
QPushButton#closeButton:hover { background: @close_hover; }
QPushButton#exportButton { background: @export_bg; color: @on_strong; }
QPushButton#exportButton:hover { background: @export_hover; }
QComboBox { background: @accent; color: @button_text; border: 2px solid transparent; border-radius: 6px; padding: 1px 6px; min-height: 20px; }
QComboBox:hover { background: @accent_hover; }
QComboBox::drop-down { border: none; width: 22px; }
QScrollBar:vertical { background: transparent; width: 14px; margin: 2px; }
QScrollBar::handle:vertical { background: @scroll_handle; border-radius: 5px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: @scroll_hover; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QScrollBar:horizontal { background: transparent; height: 14px; margin: 2px; }
QScrollBar::handle:horizontal { background: @scroll_handle; border-radius: 5px; min-width: 24px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }
QComboBox QAbstractItemView { background: @frame_bg; color: @text; selection-background-color: @accent; selection-color: @button_text; }
quaymark--ToggleSwitch { color: @small_text; }
QTabWidget::tab-bar { alignment: center; }
QTabWidget::pane { background: @frame_bg; border: none; border-radius: 6px; }
QTabBar::tab { background: @button_bg; color: @text; padding: 4px 14px; border-radius: 6px; margin: 0px 1px; }
QTabBar::tab:selected { background: @accent; color: @button_text; }
QTabBar::tab:hover:!selected { background: @accent_hover; color: @button_text; }
QTableView#marksTable { background: @frame_bg; color: @text; border: none; gridline-color: transparent; }
QTableView#marksTable QHeaderView::section { background: @frame_bg; color: @text; border: none; font-weight: bold; padding: 4px 4px 2px 4px; }
QPlainTextEdit#console { background: @textbox_bg; color: @text; border: none; border-radius: 6px; }
QPushButton:focus, QPushButton#closeButton:focus, QPushButton#exportButton:focus, QPushButton#outlineButton:focus, QPushButton#cornerButton:focus { border: 2px solid @text; }
QPushButton#linkButton:focus { border: 1px solid @link; }
QComboBox:focus { border: 2px solid @text; }
QLineEdit:focus { border: 2px solid @accent; }
QTableView#marksTable:focus { border: 1px solid @accent; }
QTabBar::tab:focus { border: 1px solid @text; }
)");
  // Order matters, as each name is replaced as plain text wherever it occurs: a name that begins
  // with another must come first. With "@accent" ahead of "@accent_hover", the hover rule would
  // end up as "#1f6aa5_hover" in light mode. A new placeholder in the sheet needs an entry here,
  // or it stays in the text as it is.
  const std::pair<const char*, const Pair*> replacements[] = {
      {"@textbox_bg", &TEXTBOX_BG},       {"@entry_bg", &ENTRY_BG},
      {"@entry_border", &ENTRY_BORDER},   {"@text", &TEXT},
      {"@accent_hover", &ACCENT_HOVER},   {"@accent", &ACCENT},
      {"@disabled", &DISABLED_TEXT},      {"@link_hover", &LINK_HOVER},
      {"@small_text", &SMALL_TEXT},       {"@outline_hover", &OUTLINE_HOVER},
      {"@close_bg", &CLOSE_BG},           {"@close_hover", &CLOSE_HOVER},
      {"@frame_bg", &FRAME_BG},           {"@button_bg", &BUTTON_BG},
      {"@scroll_handle", &SCROLL_HANDLE}, {"@scroll_hover", &SCROLL_HOVER},
      {"@button_text", &BUTTON_TEXT},     {"@link", &LINK},
      {"@on_strong", &ON_STRONG},         {"@export_bg", &EXPORT_BG},
      {"@export_hover", &EXPORT_HOVER},
  };
  for (const auto& [name, pair] : replacements) css.replace(QLatin1String(name), pair->pick(dark));
  return css;
}

void apply_appearance(QApplication& app, bool dark) {
  // Fusion draws from the palette, where native styles may take colours from the system. A second
  // call finds the style by name and does not need to create it again; if creation fails, the
  // current style stays.
  if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  }
  QApplication::setPalette(appearance_palette(dark));
  app.setStyleSheet(appearance_style_sheet(dark));
}

// The same pair as the marks table's background in the style sheet, so anything painted with it
// blends in.
QColor marks_background(bool dark) {
  return colour(FRAME_BG, dark);
}

double relative_luminance(const QColor& colour) {
  // Converts first, so a colour given as HSV or another model is measured by its RGB channels. The
  // weights add up to 1: white gives 1 and black 0.
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear_channel(rgb.redF()) + 0.7152 * linear_channel(rgb.greenF()) +
         0.0722 * linear_channel(rgb.blueF());
}

double contrast_ratio(QColor a, QColor b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  // Dividing the lighter by the darker makes the order of the arguments irrelevant. The result
  // runs from 1 for equal colours to 1.05 / 0.05 = 21 for black on white; the 0.05 also keeps the
  // divisor above zero.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor tone_colour(TextTone tone, bool dark) {
  return colour(tone_pair(tone), dark);
}

// The same colour as tone_colour, but as text such as "#1e6b24" for the good tone in light mode,
// for places that take a colour by name.
QString tone_name(TextTone tone, bool dark) {
  return tone_pair(tone).pick(dark);
}

AppearanceColours appearance_colours(bool dark) {
  const auto c = [dark](const Pair& pair) { return colour(pair, dark); };
  // The values are matched by position, so their order must follow the fields of
  // AppearanceColours. Each one is a QColor, so two swapped entries would still compile. The text
  // tones are not included; tone_colour gives those.
  return AppearanceColours{
      c(WINDOW_BG),    c(FRAME_BG),      c(TEXTBOX_BG), c(ENTRY_BG),    c(BUTTON_BG),
      c(ACCENT),       c(ACCENT_HOVER),  c(CLOSE_BG),   c(CLOSE_HOVER), c(EXPORT_BG),
      c(EXPORT_HOVER), c(OUTLINE_HOVER), c(LINK_HOVER), c(TEXT),        c(SMALL_TEXT),
      c(BUTTON_TEXT),  c(ON_STRONG),     c(LINK),       c(PLACEHOLDER), c(DISABLED_TEXT),
  };
}

}  // namespace quaymark
