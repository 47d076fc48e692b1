// The About dialog: the logo, the version, the copyright notice and the website link.
#pragma once

#include <QDialog>
#include <QString>

#include "main_lite/user_prompts.hpp"

class QLabel;
class QPushButton;

namespace quaymark {

inline constexpr const char* ABOUT_COPYRIGHT = "© 2026 QUAYMARK Lite contributors";
inline constexpr const char* ABOUT_WEBSITE = "github.com/quaymark/quaymark-lite";

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  AboutDialog(QWidget* parent, UserPrompts& prompts, QString resource_root);

  // The logo image, or the bold title text when the image could not be loaded.
  QLabel* logo_label() const { return _logo_label; }
  QPushButton* website_button() const { return _website_btn; }
  QPushButton* close_button() const { return _close_btn; }

 private:
  UserPrompts& _prompts;
  QLabel* _logo_label = nullptr;
  QPushButton* _website_btn = nullptr;
  QPushButton* _close_btn = nullptr;
};

// Shows the About dialog, modal to the whole application, and returns at once; the dialog
// deletes itself when closed.
void show_about_dialog(QWidget* parent, UserPrompts& prompts, QString resource_root);

}  // namespace quaymark
