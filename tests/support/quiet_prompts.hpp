// A stand-in for the window's message boxes, file dialog and browser that shows nothing: it keeps
// the texts it was asked to show, cancels every save dialog and opens no address.
#pragma once

#include <vector>

#include <QString>
#include <QUrl>

#include "main_lite/user_prompts.hpp"

namespace quaymark::test {

struct QuietPrompts : UserPrompts {
  std::vector<QString> shown;
  void warning(QWidget*, const QString&, const QString& text) override { shown.push_back(text); }
  void information(QWidget*, const QString&, const QString& text) override { shown.push_back(text); }
  void error(QWidget*, const QString&, const QString& text) override { shown.push_back(text); }
  QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  void open_url(const QUrl&) override {}
};

}  // namespace quaymark::test
