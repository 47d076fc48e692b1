// The course map's scene: the items of a MapPicture, in one appearance's colours. A picture of the
// same shape as the last (the same race, class, marks, legs and lines) moves the items in place;
// any other rebuilds them.
#pragma once

#include <string>
#include <vector>

#include <QGraphicsScene>

#include "main_lite/map_items.hpp"
#include "main_lite/map_picture.hpp"
#include "main_lite/map_style.hpp"

class QGraphicsLineItem;

namespace quaymark {

class MapScene : public QGraphicsScene {
  Q_OBJECT

 public:
  explicit MapScene(QObject* parent = nullptr);

  void show_picture(const MapPicture& picture);
  void set_dark(bool dark);
  // The view's scale, by which the legs' numbers are kept clear of the marks.
  void set_zoom(double pixels_per_metre);
  // The mark drawn with the selection ring (none: empty).
  void select_mark(const std::string& uuid);
  const std::string& selected_mark() const;

  const MapPicture& picture() const { return picture_; }
  const MapColours& colours() const { return colours_; }
  // The marks as drawn; null before the first picture.
  const MarksLayer* marks_layer() const { return layer_; }
  const MarksLayer::Shown* mark_shown(const std::string& uuid) const;
  // Rebuilds so far: a move of a mark must not count one. Pictures shown so far, rebuilt or not.
  int rebuilds() const { return rebuilds_; }
  long pictures_shown() const { return pictures_shown_; }

 private:
  struct LegItems {
    QGraphicsLineItem* line = nullptr;
    LegBadge* badge = nullptr;
  };
  struct LineItems {
    QGraphicsLineItem* line = nullptr;
    MapLabel* label = nullptr;
  };

  bool same_shape(const MapPicture& next) const;
  void rebuild();
  void place_items();
  void colour_items();
  void place_badges();

  MapPicture picture_;
  MapColours colours_;
  std::string selected_;
  MarksLayer* layer_ = nullptr;
  std::vector<LegItems> legs_;
  std::vector<LineItems> lines_;
  int rebuilds_ = 0;
  long pictures_shown_ = 0;
  double zoom_ = 0.1;
};

}  // namespace quaymark
