#include "main_lite/marks_panel.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "main_lite/layout_helpers.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/plain_text.hpp"

namespace quaymark {

MarksPanel::MarksPanel(QWidget* parent) : QWidget(parent) {
  auto* grid = new_layout<QGridLayout>(this, {0, 4, 0, 0}, 0);

  model_ = new MarksTableModel(this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("marksTable"));
  table_->setModel(model_);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setFocusPolicy(Qt::NoFocus);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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

  QHBoxLayout* row_layout = add_body_and_row(grid, table_, {0, 4, 0, 4}, 8);
  QWidget* row = row_layout->parentWidget();
  export_button_ = make_button(QStringLiteral("Export GPX"), 0, "exportButton", row);
  live_label_ = new_text_label({}, row);
  live_label_->setFixedWidth(130);
  live_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  row_layout->addWidget(export_button_);
  row_layout->addWidget(live_label_);
  row_layout->addStretch(1);

  set_live_state(QStringLiteral("\u25CB Not started"), QStringLiteral("#888"));
}

void MarksPanel::set_live_state(const QString& text, const QString& colour) {
  live_label_->setText(text);
  live_label_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
}

}  // namespace quaymark
