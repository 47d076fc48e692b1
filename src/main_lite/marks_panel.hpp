// The Marks tab: the marks table over its model, and under it "Export GPX" and the live indicator.
// The table takes the focus and selects whole rows; Ctrl+C copies them as tab-separated text.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableView;

namespace quaymark {

class MarksTableModel;

class MarksPanel : public QWidget {
  Q_OBJECT

 public:
  explicit MarksPanel(QWidget* parent = nullptr);

  MarksTableModel* model() const { return model_; }
  QTableView* table() const { return table_; }
  QPushButton* export_button() const { return export_button_; }
  QLabel* live_label() const { return live_label_; }

  // The indicator's text and colour.
  void set_live_state(const QString& text, const QString& colour);
  // How the row of a mark that moved is drawn: its background, and the colour of "moved 152 m"
  // at the right of its Mark cell.
  void set_moved_colours(const QColor& background, const QColor& text);

  // The selected rows as the table shows them: one line per row, in the view's row order, its
  // cells in the view's column order separated by tabs, no header. Empty when nothing is selected.
  QString selected_rows_text() const;
  // Puts selected_rows_text() on the clipboard (Ctrl+C in the table); nothing when it is empty.
  void copy_selected_rows() const;

 private:
  MarksTableModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QLabel* live_label_ = nullptr;
};

}  // namespace quaymark
