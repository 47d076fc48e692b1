// The seam through which the window and its dialogs ask the user: message boxes, the save dialog
// and opening a web address. Tests replace it to answer without a modal loop.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace quaymark {

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  // The chosen path, or an empty text when the user cancelled. `filters` is in Qt's filter
  // syntax ("GPX files (*.gpx);;All files (*.*)"); `default_suffix` has no dot.
  virtual QString save_file_name(QWidget* parent, const QString& title, const QString& filters,
                                 const QString& default_suffix) = 0;
  // The same, opening in the folder of `suggested` with its file name filled in. Prompts that
  // cannot suggest ask as above.
  virtual QString save_file_name_at(QWidget* parent, const QString& title, const QString& filters,
                                    const QString& default_suffix, const QString& suggested) {
    (void)suggested;
    return save_file_name(parent, title, filters, default_suffix);
  }
  // A file to open, chosen in the folder of `folder`; an empty text when the user cancelled.
  // Prompts that cannot ask answer as cancelled.
  virtual QString open_file_name(QWidget* parent, const QString& title, const QString& filters,
                                 const QString& folder) {
    (void)parent, (void)title, (void)filters, (void)folder;
    return {};
  }
  virtual void open_url(const QUrl& url) = 0;
};

// The real prompts: Qt's message boxes, file dialog and the system's web browser.
class QtUserPrompts : public UserPrompts {
 public:
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  QString save_file_name(QWidget* parent, const QString& title, const QString& filters,
                         const QString& default_suffix) override;
  QString save_file_name_at(QWidget* parent, const QString& title, const QString& filters,
                            const QString& default_suffix, const QString& suggested) override;
  QString open_file_name(QWidget* parent, const QString& title, const QString& filters,
                         const QString& folder) override;
  void open_url(const QUrl& url) override;
};

}  // namespace quaymark
