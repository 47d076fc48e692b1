/*
 * Small builders for rows and panels, plus the arithmetic that fits a rectangle into a given room.
 * Nothing here keeps state.
 */
#include "main_lite/layout_helpers.hpp"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace quaymark {

QPushButton* make_button(const QString& text, int width, const char* object_name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  if (width > 0) button->setFixedWidth(width);
  if (object_name != nullptr) button->setObjectName(QString::fromLatin1(object_name));
  return button;
}

QHBoxLayout* add_body_and_row(QGridLayout* grid, QWidget* body, const QMargins& row_margins,
                              int row_spacing) {
  grid->addWidget(body, 0, 0);
  grid->setRowStretch(0, 1);
  grid->setColumnStretch(0, 1);
  // The grid must already be set on a widget, since that widget becomes the row's parent.
  auto* row = new QWidget(grid->parentWidget());
  grid->addWidget(row, 1, 0);
  return new_layout<QHBoxLayout>(row, row_margins, row_spacing);
}

QRect kept_inside(const QRect& wanted, const QRect& available) {
  if (available.isEmpty()) return wanted;
  const int width = std::clamp(wanted.width(), 1, available.width());
  const int height = std::clamp(wanted.height(), 1, available.height());
  // The size is cut first, so the upper bound cannot fall below the lower one, as std::clamp
  // requires. In a room from x 0, 1920 wide, a wanted x of 1800 with width 400 becomes 1520.
  const int x = std::clamp(wanted.x(), available.left(), available.left() + available.width() - width);
  const int y = std::clamp(wanted.y(), available.top(), available.top() + available.height() - height);
  return {x, y, width, height};
}

}  // namespace quaymark
