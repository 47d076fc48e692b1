/*
 * Answers the window's prompts with modal Qt dialogs and hands web addresses to the desktop. The
 * three message methods differ only in the icon they pass to one helper, and both save methods end
 * in the same dialog code. Each modal call returns only once the user has closed the box or
 * dialog, and a cancelled file dialog gives an empty text.
 */
#include "main_lite/user_prompts.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace quaymark {

namespace {

// The boxes name paths, typed entries and the system's reasons: shown as text, never as markup
// (QMessageBox's static functions would guess).
void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void QtUserPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Warning, title, text);
}

void QtUserPrompts::information(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Information, title, text);
}

void QtUserPrompts::error(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Critical, title, text);
}

QString QtUserPrompts::save_file_name(QWidget* parent, const QString& title, const QString& filters,
                                      const QString& default_suffix) {
  // An empty suggestion leaves the starting folder to Qt and fills in no name.
  return save_file_name_at(parent, title, filters, default_suffix, QString());
}

QString QtUserPrompts::save_file_name_at(QWidget* parent, const QString& title, const QString& filters,
                                         const QString& default_suffix, const QString& suggested) {
  QFileDialog dialog(parent, title, suggested, filters);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Lets the user name a file that does not exist yet.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Added only to a name typed without a suffix: with "gpx", "course" becomes "course.gpx".
  dialog.setDefaultSuffix(default_suffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

QString QtUserPrompts::open_file_name(QWidget* parent, const QString& title, const QString& filters,
                                      const QString& folder) {
  QFileDialog dialog(parent, title, folder, filters);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Unlike saving, only a single file that already exists can be accepted.
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

void QtUserPrompts::open_url(const QUrl& url) {
  // The result is dropped, so the caller does not learn whether a browser opened.
  QDesktopServices::openUrl(url);
}

}  // namespace quaymark
