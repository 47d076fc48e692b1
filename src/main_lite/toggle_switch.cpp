#include "main_lite/toggle_switch.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quaymark {

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
}

QSize ToggleSwitch::sizeHint() const {
  const QFontMetrics metrics(font());
  return {TRACK_WIDTH + GAP + metrics.horizontalAdvance(text()) + 2,
          std::max(TRACK_HEIGHT + 4, metrics.height())};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(1, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
  const QColor on = palette().color(QPalette::Highlight);
  const QColor off = palette().color(QPalette::Mid);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? on : off);
  painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
  const double knob = TRACK_HEIGHT - 6;
  const double knob_x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
  painter.setBrush(QColor(0xdc, 0xe4, 0xee));
  painter.drawEllipse(QRectF(knob_x, track.top() + 3, knob, knob));
  painter.setPen(palette().color(foregroundRole()));
  const QRect text_rect(TRACK_WIDTH + GAP + 1, 0, width() - TRACK_WIDTH - GAP - 1, height());
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace quaymark
