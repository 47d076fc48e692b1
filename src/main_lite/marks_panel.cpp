/*
 * Builds the Marks tab: a table over MarksTableModel, and a row below with the export button and
 * the live indicator. The model supplies the texts, and a delegate on the name column adds how far
 * a mark moved, reading text and colour through the model's own roles each time it paints. The
 * Copy key in the table calls back into the panel, which turns the selected rows into
 * tab-separated text and puts it on the clipboard. The panel only passes colours and states on;
 * filling the model is left to whoever holds model().
 */
#include "main_lite/marks_panel.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableView>

#include "main_lite/layout_helpers.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/theme.hpp"

namespace quaymark {

namespace {

// The view's own Copy puts only the current cell on the clipboard; the panel copies whole rows.
class MarksTableView : public QTableView {
 public:
  MarksTableView(std::function<void()> copy, QWidget* parent) : QTableView(parent), copy_(std::move(copy)) {}

 protected:
  // Copy is taken here and never reaches QTableView; other keys keep their usual effect, such as
  // moving the selection.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      copy_();
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }

 private:
  std::function<void()> copy_;
};

// The Mark cell of a mark that moved: its name, and at the right how far it moved, as the map
// writes it beside the mark.
class MovedMarkDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Paints in two passes: the style draws the cell with a shortened name, then the moved text goes
  // over the space left free at the right.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QString moved = index.data(MarksTableModel::MovedRole).toString();
    if (moved.isEmpty()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem cell(option);
    // Fills in the name, font and colours from the model, so the shortened text has to be set
    // after it.
    initStyleOption(&cell, index);
    QFont bold = cell.font;
    bold.setBold(true);
    // Measured in bold, as it is drawn. With a text 60 pixels wide this gives 72, and a cell of
    // 200 leaves 120 for the name after the further gap of 8.
    const int moved_width = QFontMetrics(bold).horizontalAdvance(moved) + 12;
    cell.text = cell.fontMetrics.elidedText(cell.text, Qt::ElideRight,
                                            std::max(cell.rect.width() - moved_width - 8, 0));
    const QStyle* style = cell.widget != nullptr ? cell.widget->style() : QApplication::style();
    // Must come before the moved text, because it also paints the cell's background and selection.
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
    painter->save();
    painter->setFont(bold);
    const bool selected = (cell.state & QStyle::State_Selected) != 0;
    const QColor colour = index.data(MarksTableModel::MovedColourRole).value<QColor>();
    QColor pen = colour.isValid() ? colour : cell.palette.color(QPalette::Text);
    // On a selected row the highlight replaces the moved background, so its own text colour is
    // used to stay readable.
    if (selected) pen = cell.palette.color(QPalette::HighlightedText);
    painter->setPen(pen);
    painter->drawText(cell.rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter, moved);
    painter->restore();
  }
};

}  // namespace

MarksPanel::MarksPanel(QWidget* parent) : QWidget(parent) {
  auto* grid = new_layout<QGridLayout>(this, {0, 4, 0, 0}, 0);

  // The model has to be set on the table before the header is configured below, since the header
  // has no columns to size until then.
  model_ = new MarksTableModel(this);
  table_ = new MarksTableView([this] { copy_selected_rows(); }, this);
  table_->setObjectName(QStringLiteral("marksTable"));
  table_->setModel(model_);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setFocusPolicy(Qt::StrongFocus);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A scroll bar that came and went with the number of rows would change the width left for the
  // stretched name column.
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Row height follows the font, with 8 pixels to spare; it is fixed, so rows are not measured one
  // by one.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
  auto* header = table_->horizontalHeader();
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(MarksTableModel::COLUMN_WIDTHS[MarksTableModel::TypeColumn]);
  for (int column = 0; column < MarksTableModel::ColumnCount; ++column) {
    header->resizeSection(column, MarksTableModel::COLUMN_WIDTHS[static_cast<std::size_t>(column)]);
    header->setSectionResizeMode(column, QHeaderView::Fixed);
  }
  // The name column takes what the fixed columns leave, so the table always fills the tab's
  // width and never scrolls sideways.
  header->setSectionResizeMode(MarksTableModel::MarkColumn, QHeaderView::Stretch);
  header->setStretchLastSection(false);
  // The table does not take ownership of a delegate through this call, so it is made the
  // delegate's parent.
  table_->setItemDelegateForColumn(MarksTableModel::MarkColumn, new MovedMarkDelegate(table_));

  QHBoxLayout* row_layout = add_body_and_row(grid, table_, {0, 4, 0, 4}, 8);
  // The button and label are created as children of the row's widget, whose layout places them.
  QWidget* row = row_layout->parentWidget();
  export_button_ = make_button(QStringLiteral("Export GPX"), 0, "exportButton", row);
  live_label_ = new_text_label({}, row);
  live_label_->setFixedWidth(130);
  live_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row_layout->addWidget(export_button_);
  row_layout->addWidget(live_label_);
  row_layout->addStretch(1);

  set_live_state(QStringLiteral("\u25CB Not started"), tone_name(TextTone::muted, true));
}

void MarksPanel::set_moved_colours(const QColor& background, const QColor& text) {
  model_->set_moved_colours(background, text);
  // Repaints at once, so the delegate picks up the new colour.
  table_->viewport()->update();
}

// The colour goes into a style sheet as it stands, so it must be written in a form style sheets
// accept. The label has a fixed width of 130 pixels; the tooltip gives the text when it is cut.
void MarksPanel::set_live_state(const QString& text, const QString& colour) {
  live_label_->setText(text);
  live_label_->setToolTip(plain_tooltip(text));
  live_label_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
}

}  // namespace quaymark

namespace quaymark {

QString MarksPanel::selected_rows_text() const {
  const QItemSelectionModel* selection = table_->selectionModel();
  if (selection == nullptr) return {};
  std::vector<int> rows;
  // selectedRows() lists only rows selected in full and in no promised order, hence the sort
  // below.
  for (const QModelIndex& index : selection->selectedRows()) rows.push_back(index.row());
  const QHeaderView* across = table_->horizontalHeader();
  const QHeaderView* down = table_->verticalHeader();
  // Sorted by position on screen, which differs from the model's row number if header sections
  // have been moved.
  std::sort(rows.begin(), rows.end(),
            [down](int a, int b) { return down->visualIndex(a) < down->visualIndex(b); });
  QStringList lines;
  for (const int row : rows) {
    QStringList cells;
    for (int visual = 0; visual < across->count(); ++visual) {
      // Goes from screen position to model column, so columns are copied in the order they are
      // seen.
      const int column = across->logicalIndex(visual);
      if (across->isSectionHidden(column)) continue;
      // Takes the display text from the model, not the painted cell: a shortened name is copied
      // whole, and the moved distance is left out.
      cells << model_->index(row, column).data().toString();
    }
    lines << cells.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n'));
}

void MarksPanel::copy_selected_rows() const {
  const QString text = selected_rows_text();
  // With nothing selected the clipboard keeps what it held.
  if (text.isEmpty()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace quaymark
