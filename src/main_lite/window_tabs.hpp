// The middle of the window: the Marks and Console tabs, Marks shown first, and beside the Marks
// tab's Export GPX the button that sends the course to Expedition again.
#pragma once

#include <QWidget>

class QPushButton;
class QTabWidget;

namespace quaymark {

class ConsolePanel;
class MarksPanel;

class WindowTabs : public QWidget {
  Q_OBJECT

 public:
  explicit WindowTabs(QWidget* parent = nullptr);

  QTabWidget* tabs() const { return tabs_; }
  MarksPanel* marks_panel() const { return marks_panel_; }
  ConsolePanel* console_panel() const { return console_panel_; }
  QPushButton* resend_button() const { return resend_button_; }

 private:
  QTabWidget* tabs_ = nullptr;
  MarksPanel* marks_panel_ = nullptr;
  ConsolePanel* console_panel_ = nullptr;
  QPushButton* resend_button_ = nullptr;
};

}  // namespace quaymark
