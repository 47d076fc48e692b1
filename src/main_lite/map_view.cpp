/*
 * Draws a map scene north up and turns mouse, wheel and pinch input into zooming, panning and
 * reports about marks. Each change of zoom ends in set_scale(), which clamps the scale, replaces
 * the transform and emits zoomed(); fit() and zoom_at() then recentre, since the view itself
 * anchors nothing. The handlers for user input emit moved_by_user() themselves, while fit() and
 * zoom_at() do not, so a listener can tell a user's move from a programmed one. Press, move and
 * release share pressed_ and dragging_ to separate a click from a drag. The scale bar and north
 * arrow are painted over the scene in viewport pixels.
 */
#include "main_lite/map_view.hpp"

#include <algorithm>
#include <cmath>

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QScrollBar>
#include <QWheelEvent>

#include "geo/geometry.hpp"
#include "main_lite/map_items.hpp"
#include "main_lite/map_scene.hpp"

namespace quaymark {

namespace {

// How far the map reaches round its origin, in metres: room to pan well beyond any course, and at
// the largest zoom still within the scroll bars' range.
constexpr double MAP_REACH_M = 200'000.0;
constexpr int PICK_PIXELS = 12;
// Compared with the sum of the horizontal and vertical distance from the press, so a hand that
// shakes by 2 and 1 pixels (3 in all) still makes a click.
constexpr int DRAG_PIXELS = 4;
// Pixels left round a fitted course, for the names beside the marks and the corner boxes.
constexpr double FIT_MARGIN_PX = 70.0;
constexpr double SCALE_BAR_MAX_PX = 140.0;

}  // namespace

// The map must not be null, as mark_at() uses it unchecked. The dark colours hold until
// set_colours() is called.
MapView::MapView(MapScene* map, QWidget* parent)
    : QGraphicsView(map, parent), map_(map), colours_(map_colours(true)) {
  setObjectName(QStringLiteral("mapView"));
  setRenderHint(QPainter::Antialiasing);
  setRenderHint(QPainter::TextAntialiasing);
  // Moves land all over the map; one repaint of the whole view is cheaper than many of parts.
  setViewportUpdateMode(FullViewportUpdate);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // zoom_at() and fit() place the centre themselves; an anchor of the view's own would shift the
  // map a second time.
  setTransformationAnchor(NoAnchor);
  setResizeAnchor(AnchorViewCenter);
  setDragMode(NoDrag);
  setFrameShape(QFrame::NoFrame);
  // A fixed rectangle keeps the scroll range independent of the items, so marks that move or get
  // rebuilt cannot shift the view.
  setSceneRect(-MAP_REACH_M, -MAP_REACH_M, 2 * MAP_REACH_M, 2 * MAP_REACH_M);
  // Without tracking, Qt sends moves only while a button is held, and hovering would report
  // nothing.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->grabGesture(Qt::PinchGesture);
  // Nobody can be connected to zoomed() yet, so this first signal goes unheard; MapScene starts
  // from the same 0.1.
  set_scale(0.1);
  centerOn(0, 0);
}

void MapView::set_colours(const MapColours& colours) {
  colours_ = colours;
  viewport()->update();
}

double MapView::pixels_per_metre() const {
  return transform().m11();
}

QPointF MapView::centre() const {
  return mapToScene(viewport()->rect().center());
}

// Sets an absolute scale, not a step on the current one. The signal carries the clamped value and
// is sent even when the scale stays as it was.
void MapView::set_scale(double pixels_per_metre) {
  const double clamped = std::clamp(pixels_per_metre, MIN_PIXELS_PER_METRE, MAX_PIXELS_PER_METRE);
  setTransform(QTransform::fromScale(clamped, clamped));
  Q_EMIT zoomed(clamped);
}

void MapView::fit(const QRectF& bounds) {
  const QRectF wanted = bounds.normalized();
  // Half a mile round a single point, so that a course of one mark is not zoomed to centimetres.
  const double least = geo::METRES_PER_NAUTICAL_MILE / 2;
  const double width = std::max(wanted.width(), least);
  const double height = std::max(wanted.height(), least);
  // The floor of 40 pixels keeps the scale positive when the viewport is smaller than its margins,
  // as it can be before the first layout.
  const double room_x = std::max(viewport()->width() - 2 * FIT_MARGIN_PX, 40.0);
  const double room_y = std::max(viewport()->height() - 2 * FIT_MARGIN_PX, 40.0);
  // The tighter direction decides, so both fit. For a single point in an 800 by 600 viewport the
  // room is 660 by 460 pixels, and 460 / 926 m gives about 0.5 pixels a metre.
  set_scale(std::min(room_x / width, room_y / height));
  centerOn(wanted.center());
}

void MapView::zoom_at(QPointF at, double factor) {
  // Written as a negation so that NaN is refused along with zero and negative factors.
  if (!(factor > 0) || !std::isfinite(factor)) return;
  // Has to be read before the scale changes, as it is the map point that must stay under the
  // pointer.
  const QPointF anchor = mapToScene(at.toPoint());
  set_scale(pixels_per_metre() * factor);
  // Read back rather than computed, because set_scale() may have clamped it; the unclamped value
  // would make the map slide at either end of the zoom range.
  const double scale = pixels_per_metre();
  const QPointF middle(viewport()->width() / 2.0, viewport()->height() / 2.0);
  // With the pointer 100 pixels right of the middle at 2 pixels a metre, the new centre lies 50 m
  // left of the anchor.
  centerOn(anchor + (middle - at) / scale);
}

QString MapView::mark_at(QPoint at) const {
  const MarksLayer* layer = map_->marks_layer();
  if (layer == nullptr) return {};
  // The view's transform goes along so that the distance to a mark can be judged in pixels,
  // whatever the zoom.
  return QString::fromStdString(layer->mark_at(QPointF(at), viewportTransform(), PICK_PIXELS));
}

void MapView::hover(const QString& uuid) {
  // The pointer moves many times over one mark; only a change is reported.
  if (uuid == hovered_) return;
  hovered_ = uuid;
  Q_EMIT mark_hovered(uuid);
}

void MapView::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // Some devices and modifier keys deliver the wheel as horizontal movement, which zooms too.
  const int steps = delta.y() != 0 ? delta.y() : delta.x();
  if (steps == 0) {
    event->ignore();
    return;
  }
  // One notch (120) zooms by a fifth; a touchpad's small steps zoom smoothly.
  zoom_at(event->position(), std::pow(1.2, steps / 120.0));
  Q_EMIT moved_by_user();
  event->accept();
}

void MapView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = true;
  dragging_ = false;
  press_at_ = event->position().toPoint();
  last_at_ = press_at_;
  event->accept();
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // While the button is held no hover is reported, so the hovered mark stays as it was until the
  // first move after release.
  if (pressed_) {
    if (!dragging_ && (at - press_at_).manhattanLength() >= DRAG_PIXELS) {
      dragging_ = true;
      viewport()->setCursor(Qt::ClosedHandCursor);
    }
    if (dragging_) {
      const QPoint moved = at - last_at_;
      // The scroll value falls as the pointer goes right, so the map follows the hand.
      horizontalScrollBar()->setValue(horizontalScrollBar()->value() - moved.x());
      verticalScrollBar()->setValue(verticalScrollBar()->value() - moved.y());
      Q_EMIT moved_by_user();
    }
    // Kept up to date before the drag starts as well, so the map does not jump by the distance
    // already covered when the threshold is reached.
    last_at_ = at;
    event->accept();
    return;
  }
  hover(mark_at(at));
  event->accept();
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) {
    event->ignore();
    return;
  }
  pressed_ = false;
  if (dragging_) {
    dragging_ = false;
    viewport()->unsetCursor();
  } else {
    Q_EMIT mark_clicked(mark_at(event->position().toPoint()));
  }
  event->accept();
}

void MapView::leaveEvent(QEvent* event) {
  hover(QString());
  QGraphicsView::leaveEvent(event);
}

void MapView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  Q_EMIT resized();
}

bool MapView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    auto* gestures = static_cast<QGestureEvent*>(event);
    if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
      if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
        zoom_at(viewport()->mapFromGlobal(pinch->centerPoint()), pinch->scaleFactor());
        Q_EMIT moved_by_user();
      }
      gestures->accept(pinch);
      return true;
    }
  }
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      // The native value is an increment: 0.05 means a factor of 1.05. A value of -1 or less gives
      // a factor that zoom_at() ignores.
      zoom_at(gesture->position(), 1.0 + gesture->value());
      Q_EMIT moved_by_user();
      return true;
    }
  }
  return QGraphicsView::viewportEvent(event);
}

double MapView::scale_bar_metres() const {
  // The longest of 1, 2 and 5 times a power of ten that fits: metres below a mile, miles from one.
  const double scale = pixels_per_metre();
  // Candidates rise through both loops, so the last that fits is the longest. At 0.1 pixels a
  // metre 140 pixels cover 1400 m: 1000 m fits and one mile (185 pixels) does not. At 0.05 one
  // mile takes 93 pixels and replaces the 1000 m.
  double best = 1.0;
  for (double power = 1.0; power <= 100'000.0; power *= 10.0) {
    for (const double step : {1.0, 2.0, 5.0}) {
      const double metres = step * power;
      if (metres >= geo::METRES_PER_NAUTICAL_MILE) break;
      if (metres * scale <= SCALE_BAR_MAX_PX) best = metres;
    }
  }
  for (double power = 1.0; power <= 1'000.0; power *= 10.0) {
    for (const double step : {1.0, 2.0, 5.0}) {
      const double metres = step * power * geo::METRES_PER_NAUTICAL_MILE;
      if (metres * scale <= SCALE_BAR_MAX_PX) best = metres;
    }
  }
  return best;
}

QString MapView::scale_bar_text() const {
  const double metres = scale_bar_metres();
  if (metres < geo::METRES_PER_NAUTICAL_MILE) return QStringLiteral("%1 m").arg(std::llround(metres));
  return QStringLiteral("%1 nm").arg(std::llround(metres / geo::METRES_PER_NAUTICAL_MILE));
}

void MapView::drawForeground(QPainter* painter, const QRectF&) {
  painter->save();
  // The painter arrives in map coordinates; from here on everything is in viewport pixels, so the
  // overlays keep their size and corner at any zoom.
  painter->resetTransform();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect area = viewport()->rect();

  // The scale bar, bottom left.
  const double bar = scale_bar_metres() * pixels_per_metre();
  const QPointF left(14, area.height() - 16);
  const QPointF right = left + QPointF(bar, 0);
  QPen pen(colours_.text, 2.0);
  painter->setPen(pen);
  painter->drawLine(left, right);
  painter->drawLine(left, left - QPointF(0, 6));
  painter->drawLine(right, right - QPointF(0, 6));
  // At least 80 pixels wide, so that the text has room above a short bar.
  painter->drawText(QRectF(left.x(), left.y() - 24, std::max(bar, 80.0), 16), Qt::AlignLeft | Qt::AlignBottom,
                    scale_bar_text());

  // The north arrow, top right.
  const QPointF tip(area.width() - 24, 14);
  const QPointF head[4] = {tip, tip + QPointF(7, 22), tip + QPointF(0, 16), tip + QPointF(-7, 22)};
  painter->setPen(QPen(colours_.text, 1.2));
  painter->setBrush(colours_.text);
  painter->drawPolygon(head, 4);
  painter->drawText(QRectF(tip.x() - 10, tip.y() + 22, 20, 16), Qt::AlignHCenter | Qt::AlignTop,
                    QStringLiteral("N"));
  painter->restore();
}

}  // namespace quaymark
