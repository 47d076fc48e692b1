// The top of the window: the link block ("Race URL:", the entry, Load (Cancel during a load) and
// Paste; under them where to find races; under that the class row), and the two labels placed
// beside and under it, the logo and the status line.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quaymark {

class ClassRow;

class LinkRow : public QWidget {
  Q_OBJECT

 public:
  // `events_list_url` is the text of the link to the list of races.
  explicit LinkRow(const QString& events_list_url, QWidget* parent = nullptr);

  QLineEdit* url_entry() const { return url_entry_; }
  QPushButton* load_button() const { return load_button_; }
  // Takes the Load button's place while a load is under way.
  QPushButton* cancel_button() const { return cancel_button_; }
  QPushButton* paste_button() const { return paste_button_; }
  QPushButton* events_link_button() const { return events_link_button_; }
  QLabel* hint_label() const { return hint_label_; }
  // Hidden until a race with more than one class is loaded.
  ClassRow* class_row() const { return class_row_; }

  // During a load Load gives way to Cancel, and back after it.
  void set_loading(bool loading);

 Q_SIGNALS:
  // Load clicked or Return pressed in the entry; the disabled button does not stop Return.
  void load_requested();
  void cancel_requested();
  void paste_requested();
  void events_link_requested();

 private:
  QLineEdit* url_entry_ = nullptr;
  QPushButton* load_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* paste_button_ = nullptr;
  QPushButton* events_link_button_ = nullptr;
  QLabel* hint_label_ = nullptr;
  ClassRow* class_row_ = nullptr;
};

// The logo at `path`, scaled into 80 by 80; null when the file cannot be read.
QLabel* make_logo_label(const QString& path, QWidget* parent);

// The status line, with its first text. Long messages are cut rather than widening the window.
QLabel* make_status_label(QWidget* parent);

}  // namespace quaymark
