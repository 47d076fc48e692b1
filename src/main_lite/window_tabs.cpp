/*
 * Builds the tab pages and keeps one mark selected in both the marks table and the map. A pick on
 * the map arrives as mark_chosen and goes into the table through select_in_table; a pick in the
 * table arrives as selectionChanged and goes to the map through table_selection_changed. While
 * selecting_ is set, table changes are not passed on, which breaks the loop between the two. One
 * MarkMoves object, fed by show_race, is handed to both the table's model and the map.
 */
#include "main_lite/window_tabs.hpp"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "main_lite/console_panel.hpp"
#include "main_lite/layout_helpers.hpp"
#include "main_lite/map_panel.hpp"
#include "main_lite/map_style.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"

namespace quaymark {

WindowTabs::WindowTabs(QWidget* parent) : QWidget(parent) {
  auto* layout = new_layout<QVBoxLayout>(this, {12, 0, 12, 4});
  tabs_ = new QTabWidget(this);
  auto* marks_tab = new QWidget(tabs_);
  auto* map_tab = new QWidget(tabs_);
  auto* console_tab = new QWidget(tabs_);
  tabs_->addTab(marks_tab, QStringLiteral("Marks"));
  tabs_->addTab(map_tab, QStringLiteral("Map"));
  tabs_->addTab(console_tab, QStringLiteral("Console"));
  tabs_->setCurrentIndex(0);
  layout->addWidget(tabs_);

  marks_panel_ = new MarksPanel(marks_tab);
  new_layout<QVBoxLayout>(marks_tab, {})->addWidget(marks_panel_);
  // In the row under the table, right after Export GPX.
  QPushButton* export_button = marks_panel_->export_button();
  export_button->setToolTip(QStringLiteral("Save the marks that have a position as a GPX file"));
  QWidget* row = export_button->parentWidget();
  resend_button_ = make_button(QStringLiteral("Send course again"), 0, nullptr, row);
  resend_button_->setToolTip(QStringLiteral("Send the course to Expedition again (Ctrl+R)"));
  resend_button_->setEnabled(false);
  // If the row has another kind of layout the cast gives null and the button is not inserted.
  // Otherwise it goes one place after Export GPX: at index 2, the new button gets 3.
  if (auto* row_layout = qobject_cast<QHBoxLayout*>(row->layout())) {
    row_layout->insertWidget(row_layout->indexOf(export_button) + 1, resend_button_);
  }
  QWidget::setTabOrder(export_button, resend_button_);
  map_panel_ = new MapPanel(moves_, map_tab);
  new_layout<QVBoxLayout>(map_tab, {})->addWidget(map_panel_);
  console_panel_ = new ConsolePanel(console_tab);
  new_layout<QVBoxLayout>(console_tab, {})->addWidget(console_panel_);

  marks_panel_->model()->set_moves(&moves_);
  connect(map_panel_, &MapPanel::mark_chosen, this,
          [this](const QString& uuid) { select_in_table(uuid.toStdString()); });
  // Qt gives a view a new selection model when its model is set, so this connection serves the
  // table only while it keeps its present model.
  connect(marks_panel_->table()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &WindowTabs::table_selection_changed);
  // A rebuilt table loses its selection; the map keeps its own, and the table takes it up again.
  connect(marks_panel_->model(), &QAbstractItemModel::modelAboutToBeReset, this,
          [this] { selecting_ = true; });
  // The rows are new by now, so the mark is found again by its uuid, not by its old row number.
  connect(marks_panel_->model(), &QAbstractItemModel::modelReset, this, [this] {
    selecting_ = false;
    select_in_table(map_panel_->selected_mark());
  });
}

// The moves are observed first, because the table's highlights and the map are refreshed from them
// afterwards.
void WindowTabs::show_race(const RaceStore& race, double now) {
  moves_.observe(race, now);
  marks_panel_->model()->show_moves(now);
  map_panel_->show_race(race, now);
}

void WindowTabs::set_dark(bool dark) {
  const MapColours colours = map_colours(dark);
  marks_panel_->set_moved_colours(colours.table_moved_back, colours.table_moved_text);
  map_panel_->set_dark(dark);
}

// An empty uuid, or a row below 0 from row_of, clears the table's selection. The flag is up around
// the change because Qt emits selectionChanged before selectRow or clearSelection returns.
void WindowTabs::select_in_table(const std::string& uuid) {
  QTableView* table = marks_panel_->table();
  const int row = uuid.empty() ? -1 : marks_panel_->model()->row_of(uuid);
  selecting_ = true;
  if (row < 0) {
    table->clearSelection();
  } else {
    table->selectRow(row);
    table->scrollTo(marks_panel_->model()->index(row, 0));
  }
  selecting_ = false;
}

void WindowTabs::table_selection_changed() {
  if (selecting_) return;
  const QItemSelectionModel* selection = marks_panel_->table()->selectionModel();
  const QModelIndex current = selection->currentIndex();
  // Qt can keep a current index on a row that is no longer selected, so the current row counts
  // only if it is selected. With row 4 current but deselected and row 2 selected, the result is 2;
  // with nothing selected it stays -1 and the map gets an empty uuid.
  int row = -1;
  if (current.isValid() && selection->isRowSelected(current.row(), QModelIndex()))
    row = current.row();
  else if (const auto rows = selection->selectedRows(); !rows.isEmpty())
    row = rows.front().row();
  const auto& rows = marks_panel_->model()->rows();
  map_panel_->select_mark(row >= 0 && static_cast<std::size_t>(row) < rows.size()
                              ? rows[static_cast<std::size_t>(row)].uuid
                              : std::string());
}

}  // namespace quaymark
