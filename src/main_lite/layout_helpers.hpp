// Shorthands the window's rows and panels share: a layout with its margins and spacing, a button
// with its width and style name, and a panel's main view above a row of controls.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

class QGridLayout;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace quaymark {

// A new layout of type `Layout` for `owner`, with `margins` and, unless it is negative, `spacing`
// (a negative one leaves the style's).
template <typename Layout>
Layout* new_layout(QWidget* owner, const QMargins& margins, int spacing = -1) {
  auto* layout = new Layout(owner);
  layout->setContentsMargins(margins);
  if (spacing >= 0) layout->setSpacing(spacing);
  return layout;
}

// A button of fixed `width` (none when 0) whose style sheet name is `object_name` (none when null).
QPushButton* make_button(const QString& text, int width, const char* object_name, QWidget* parent);

// Puts `body` in `grid`'s first cell, taking all the room, and under it a row of controls; returns
// the row's layout. The caller makes the controls with the layout's widget as parent, so that
// they follow the body in the focus order, and ends the row with a stretch to keep them left.
QHBoxLayout* add_body_and_row(QGridLayout* grid, QWidget* body, const QMargins& row_margins, int row_spacing);

// `wanted` moved and shrunk to lie wholly inside `available`, the room a screen leaves for
// windows: no larger than it, its size otherwise kept, moved in from any edge it crosses.
QRect kept_inside(const QRect& wanted, const QRect& available);

}  // namespace quaymark
