/*
 * Supplies icons, colours and fonts for dialogs. Nothing is stored: the colours are chosen from
 * the application palette at each call, so a caller that keeps one must ask again after the
 * appearance changes.
 */
#include "main_lite/dialog_common.hpp"

#include <QApplication>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace quaymark {

QIcon load_icon_file(const QString& path) {
  QIcon icon;
  QImageReader reader(path);
  // A .ico holds one image per size; take them all so that each place gets a sharp one.
  do {
    const QImage image = reader.read();
    // A failed read ends the loop; if it is the first one, the icon stays null.
    if (image.isNull()) break;
    icon.addPixmap(QPixmap::fromImage(image));
  } while (reader.jumpToNextImage());
  return icon;
}

void set_window_icon_from(QWidget* window, const QString& path) {
  const QIcon icon = load_icon_file(path);
  if (!icon.isNull()) window->setWindowIcon(icon);
}

bool app_appearance_is_dark() {
  // Lightness runs from 0 to 255: a window colour of #202020 gives 32 and counts as dark.
  return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

const char* dialog_note_colour() {
  return app_appearance_is_dark() ? "#9aa0a6" : "#595e63";
}

const char* dialog_link_colour() {
  return app_appearance_is_dark() ? "#4a9eff" : "#0a4fbd";
}

QFont dialog_font(int pixel_size, bool bold, bool underline) {
  QFont font = QApplication::font();
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  font.setUnderline(underline);
  return font;
}

}  // namespace quaymark
