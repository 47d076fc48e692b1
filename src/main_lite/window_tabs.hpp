// The middle of the window: the Marks, Map and Console tabs, Marks shown first, and beside the
// Marks tab's Export GPX the button that sends the course to Expedition again. It keeps what moved
// for both the marks table and the map, and keeps the mark selected in one selected in the other.
#pragma once

#include <string>

#include <QWidget>

#include "main_lite/map_moves.hpp"

class QPushButton;
class QTabWidget;

namespace quaymark {

class ConsolePanel;
class MapPanel;
class MarksPanel;
class RaceStore;

class WindowTabs : public QWidget {
  Q_OBJECT

 public:
  explicit WindowTabs(QWidget* parent = nullptr);

  QTabWidget* tabs() const { return tabs_; }
  MarksPanel* marks_panel() const { return marks_panel_; }
  MapPanel* map_panel() const { return map_panel_; }
  ConsolePanel* console_panel() const { return console_panel_; }
  QPushButton* resend_button() const { return resend_button_; }
  const MarkMoves& moves() const { return moves_; }

  // After the marks table took the race's positions (`now`: seconds since the epoch): what moved,
  // the table's highlights and the map follow.
  void show_race(const RaceStore& race, double now);
  void set_dark(bool dark);

 private:
  void select_in_table(const std::string& uuid);
  void table_selection_changed();

  QTabWidget* tabs_ = nullptr;
  MarksPanel* marks_panel_ = nullptr;
  MapPanel* map_panel_ = nullptr;
  ConsolePanel* console_panel_ = nullptr;
  QPushButton* resend_button_ = nullptr;
  MarkMoves moves_;
  bool selecting_ = false;  // the table's selection is being set from the map
};

}  // namespace quaymark
