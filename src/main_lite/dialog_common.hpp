// What the Settings and About dialogs share: the window icon, the appearance and their fonts.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

class QWidget;

namespace quaymark {

// The grey of the dialogs' notes in the appearance shown: the window's muted tone, 4.5:1 or better
// on the dialog's background in both.
const char* dialog_note_colour();
// The colour of a link in a dialog, by the same rule.
const char* dialog_link_colour();

// Every image in the icon file (all sizes of a .ico), or a null icon when none can be read.
QIcon load_icon_file(const QString& path);

// Sets the window icon of `window` from `path`; an unreadable file leaves the default icon.
void set_window_icon_from(QWidget* window, const QString& path);

// Whether the application currently shows the dark appearance. The window owns the theme; the
// dialogs only follow it, so they read it from the application palette.
bool app_appearance_is_dark();

// The application font at `pixel_size` pixels (the window's sizes are pixel sizes).
QFont dialog_font(int pixel_size, bool bold = false, bool underline = false);

}  // namespace quaymark
