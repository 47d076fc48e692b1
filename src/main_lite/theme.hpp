// The two appearances of the window (light and dark, blue accent) and the system's choice at start.
#pragma once

#include <optional>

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

}  // namespace quaymark
