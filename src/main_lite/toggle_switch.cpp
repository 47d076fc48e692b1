/*
 * Draws a checkable button as a sliding switch with its label on the right. The base class flips
 * the state on a click or Space; painting takes the track colour and knob position from
 * isChecked(), so no second state is kept here. The size hint and the painting build on the same
 * constants and must change together.
 */
#include "main_lite/toggle_switch.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quaymark {

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::sizeHint() const {
  const QFontMetrics metrics(font());
  // The text starts at 4 + 36 + 6 = 46 and gets its advance plus 2 pixels; the height is at least
  // 18 + 8 = 26.
  return {FRAME_ROOM + TRACK_WIDTH + GAP + metrics.horizontalAdvance(text()) + 2,
          std::max(TRACK_HEIGHT + 2 * FRAME_ROOM, metrics.height())};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(FRAME_ROOM, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
  const QColor on = palette().color(QPalette::Highlight);
  const QColor off = palette().color(QPalette::Mid);
  if (hasFocus()) {
    // The pen is centred on the path: the frame's outer edge lies on the widget's edge beside
    // the track.
    const double out = FRAME_ROOM - FOCUS_FRAME / 2.0;
    const QRectF frame = track.adjusted(-out, -out, out, out);
    painter.setPen(QPen(on, FOCUS_FRAME));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, frame.height() / 2.0, frame.height() / 2.0);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? on : off);
  painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
  const double knob = TRACK_HEIGHT - 6;
  // The track spans 4 to 40 and the knob is 12 wide: it starts at 25 when on, at 7 when off.
  const double knob_x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
  painter.setBrush(QColor(0xdc, 0xe4, 0xee));
  painter.drawEllipse(QRectF(knob_x, track.top() + 3, knob, knob));
  painter.setPen(palette().color(foregroundRole()));
  const int text_left = FRAME_ROOM + TRACK_WIDTH + GAP;
  const QRect text_rect(text_left, 0, width() - text_left, height());
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace quaymark
