// The course map's view: north up, zoom with the wheel or a pinch around the pointer, pan by
// dragging, fit a part of the map; a scale bar and a north arrow on top. Hovering or clicking a
// mark reports it.
#pragma once

#include <QGraphicsView>
#include <QPoint>
#include <QString>

#include "main_lite/map_style.hpp"

namespace quaymark {

class MapScene;

class MapView : public QGraphicsView {
  Q_OBJECT

 public:
  // From 10 km a pixel to 5 cm a pixel.
  static constexpr double MIN_PIXELS_PER_METRE = 1e-4;
  static constexpr double MAX_PIXELS_PER_METRE = 20.0;

  explicit MapView(MapScene* map, QWidget* parent = nullptr);

  // Shows `bounds` (metres on the map) whole, with room round it for the labels; a single point
  // is shown with half a mile round it.
  void fit(const QRectF& bounds);
  // Zooms by `factor`, keeping the point of the map under `at` (viewport pixels) where it is.
  void zoom_at(QPointF at, double factor);
  double pixels_per_metre() const;
  // The point of the map at the middle of the view.
  QPointF centre() const;
  // The scale bar as drawn now: its length in metres and its text ("500 m", "2 nm").
  double scale_bar_metres() const;
  QString scale_bar_text() const;
  // The mark under `at` (viewport pixels): the nearest symbol within 12 pixels, else the one whose
  // name is there; empty when none.
  QString mark_at(QPoint at) const;

  void set_colours(const MapColours& colours);

 Q_SIGNALS:
  void mark_hovered(const QString& uuid);  // empty: the pointer left the marks
  void mark_clicked(const QString& uuid);  // empty: a click on the sea
  void resized();
  // The user zoomed or panned.
  void moved_by_user();
  void zoomed(double pixels_per_metre);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;

 private:
  void hover(const QString& uuid);
  void set_scale(double pixels_per_metre);

  MapScene* map_ = nullptr;
  MapColours colours_;
  bool pressed_ = false;
  bool dragging_ = false;
  QPoint press_at_;
  QPoint last_at_;
  QString hovered_;
};

}  // namespace quaymark
