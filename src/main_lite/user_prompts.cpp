#include "main_lite/user_prompts.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace quaymark {

void QtUserPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtUserPrompts::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtUserPrompts::error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

QString QtUserPrompts::save_file_name(QWidget* parent, const QString& title, const QString& filters,
                                      const QString& default_suffix) {
  QFileDialog dialog(parent, title, QString(), filters);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_suffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

void QtUserPrompts::open_url(const QUrl& url) {
  QDesktopServices::openUrl(url);
}

}  // namespace quaymark
