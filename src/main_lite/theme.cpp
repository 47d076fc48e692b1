#include "main_lite/theme.hpp"

#include <QApplication>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

namespace quaymark {

namespace {

// Colour pairs of the classic blue theme: light first, dark second.
struct Pair {
  const char* light;
  const char* dark;
  QString pick(bool dark_mode) const { return QString::fromLatin1(dark_mode ? dark : light); }
};

constexpr Pair WINDOW_BG{"#ebebeb", "#242424"};
constexpr Pair FRAME_BG{"#dbdbdb", "#2b2b2b"};
constexpr Pair TEXT{"#1a1a1a", "#dce4ee"};
constexpr Pair ENTRY_BG{"#f9f9fa", "#343638"};
constexpr Pair ENTRY_BORDER{"#979da2", "#565b5e"};
constexpr Pair TEXTBOX_BG{"#f9f9fa", "#1d1e1e"};
constexpr Pair ACCENT{"#3b8ed0", "#1f6aa5"};
constexpr Pair ACCENT_HOVER{"#36719f", "#144870"};
constexpr Pair BUTTON_BG{"#cfcfcf", "#333333"};
constexpr Pair PLACEHOLDER{"#858585", "#9e9e9e"};
constexpr Pair DISABLED_TEXT{"#8c8c8c", "#6b6b6b"};
constexpr Pair SMALL_TEXT{"#1a1a1a", "#e5e5e5"};     // gray10 / gray90
constexpr Pair OUTLINE_HOVER{"#bfbfbf", "#474747"};  // gray75 / gray28
constexpr Pair LINK_HOVER{"#bfbfbf", "#404040"};     // gray75 / gray25
constexpr Pair SCROLL_HANDLE{"#8c8c8c", "#696969"};  // gray55 / gray41
constexpr Pair SCROLL_HOVER{"#666666", "#878787"};   // gray40 / gray53
constexpr Pair CLOSE_BG{"#c0392b", "#922b21"};
constexpr Pair CLOSE_HOVER{"#e74c3c", "#c0392b"};

QColor colour(const Pair& pair, bool dark) {
  return QColor(pair.pick(dark));
}

}  // namespace

QString _detect_windows_theme() {
#if defined(Q_OS_WIN)
  QSettings personalize(
      QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
      QSettings::NativeFormat);
  bool ok = false;
  const int value = personalize.value(QStringLiteral("AppsUseLightTheme")).toInt(&ok);
  return ok && value == 1 ? QStringLiteral("light") : QStringLiteral("dark");
#else
  return QStringLiteral("dark");
#endif
}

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
  p.setColor(QPalette::HighlightedText, QColor("#dce4ee"));
  p.setColor(QPalette::Link, QColor("#4a9eff"));
  p.setColor(QPalette::PlaceholderText, colour(PLACEHOLDER, dark));
  p.setColor(QPalette::ToolTipBase, colour(FRAME_BG, dark));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Light, colour(dark ? BUTTON_BG : WINDOW_BG, dark).lighter(120));
  p.setColor(QPalette::Mid, colour(ENTRY_BORDER, dark));
  p.setColor(QPalette::Dark, colour(ENTRY_BORDER, dark).darker(130));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, colour(DISABLED_TEXT, dark));
  }
  return p;
}

QString appearance_style_sheet(bool dark) {
  QString css = QStringLiteral(R"(
QLineEdit { background: @entry_bg; color: @text; border: 2px solid @entry_border; border-radius: 6px; padding: 3px 6px; }
QPushButton { background: @accent; color: #dce4ee; border: none; border-radius: 6px; padding: 4px 10px; min-height: 20px; }
QPushButton:hover { background: @accent_hover; }
QPushButton:disabled { background: @accent_hover; color: @disabled; }
QPushButton#linkButton { background: transparent; color: #4a9eff; border: none; border-radius: 4px; padding: 0px 2px; min-height: 20px; max-height: 20px; text-align: left; }
QPushButton#linkButton:hover { background: @link_hover; }
QPushButton#outlineButton { background: transparent; color: @small_text; border: 1px solid @entry_border; font-size: 11px; }
QPushButton#outlineButton:hover { background: @outline_hover; }
QPushButton#closeButton { background: @close_bg; color: #ffffff; border: none; font-size: 11px; }
QPushButton#closeButton:hover { background: @close_hover; }
QPushButton#exportButton { background: #2e7d32; color: #ffffff; }
QPushButton#exportButton:hover { background: #1b5e20; }
QComboBox { background: @accent; color: #dce4ee; border: none; border-radius: 6px; padding: 3px 8px; min-height: 20px; }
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
QComboBox QAbstractItemView { background: @frame_bg; color: @text; selection-background-color: @accent; }
quaymark--ToggleSwitch { color: @small_text; }
QTabWidget::tab-bar { alignment: center; }
QTabWidget::pane { background: @frame_bg; border: none; border-radius: 6px; }
QTabBar::tab { background: @button_bg; color: @text; padding: 4px 14px; border-radius: 6px; margin: 0px 1px; }
QTabBar::tab:selected { background: @accent; color: #dce4ee; }
QTabBar::tab:hover:!selected { background: @accent_hover; color: #dce4ee; }
QTableView#marksTable { background: @frame_bg; color: @text; border: none; gridline-color: transparent; }
QTableView#marksTable QHeaderView::section { background: @frame_bg; color: @text; border: none; font-weight: bold; padding: 4px 4px 2px 4px; }
QPlainTextEdit#console { background: @textbox_bg; color: @text; border: none; border-radius: 6px; }
)");
  const std::pair<const char*, const Pair*> replacements[] = {
      {"@textbox_bg", &TEXTBOX_BG},       {"@entry_bg", &ENTRY_BG},
      {"@entry_border", &ENTRY_BORDER},   {"@text", &TEXT},
      {"@accent_hover", &ACCENT_HOVER},   {"@accent", &ACCENT},
      {"@disabled", &DISABLED_TEXT},      {"@link_hover", &LINK_HOVER},
      {"@small_text", &SMALL_TEXT},       {"@outline_hover", &OUTLINE_HOVER},
      {"@close_bg", &CLOSE_BG},           {"@close_hover", &CLOSE_HOVER},
      {"@frame_bg", &FRAME_BG},           {"@button_bg", &BUTTON_BG},
      {"@scroll_handle", &SCROLL_HANDLE}, {"@scroll_hover", &SCROLL_HOVER},
  };
  for (const auto& [name, pair] : replacements) css.replace(QLatin1String(name), pair->pick(dark));
  return css;
}

void apply_appearance(QApplication& app, bool dark) {
  if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  }
  QApplication::setPalette(appearance_palette(dark));
  app.setStyleSheet(appearance_style_sheet(dark));
}

QColor marks_background(bool dark) {
  return colour(FRAME_BG, dark);
}

}  // namespace quaymark
