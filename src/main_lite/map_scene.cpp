#include "main_lite/map_scene.hpp"

#include <algorithm>
#include <cmath>

#include <QGraphicsLineItem>
#include <QPen>

#include "main_lite/plain_text.hpp"

namespace quaymark {

namespace {

// Stacking, from the bottom: legs, lines, leg numbers, marks (with their trails), line labels.
constexpr double Z_LEG = 1;
constexpr double Z_LINE = 2;
constexpr double Z_BADGE = 4;
constexpr double Z_MARK = 5;
constexpr double Z_LINE_LABEL = 6;

QPen cosmetic(const QColor& colour, double width, Qt::PenStyle style = Qt::SolidLine) {
  QPen pen(colour, width, style, Qt::RoundCap);
  pen.setCosmetic(true);
  return pen;
}

// Pixels between the numbers of laps that run between the same two control points.
constexpr double BADGE_SPREAD_PX = 24.0;

// A leg's number sits at its middle; laps between the same two control points stand side by
// side across the leg, so that their numbers stay apart at any zoom.
QTransform badge_shift(const MapLeg& leg) {
  // One way along the segment for the laps run either way, so that their sides agree.
  QPointF along = leg.to - leg.from;
  if (along.x() < 0 || (along.x() == 0 && along.y() < 0)) along = -along;
  const double length = std::hypot(along.x(), along.y());
  if (leg.lanes < 2 || length <= 0) return {};
  const QPointF across(-along.y() / length, along.x() / length);
  const double shift = (leg.lane - (leg.lanes - 1) / 2.0) * BADGE_SPREAD_PX;
  return QTransform::fromTranslate(across.x() * shift, across.y() * shift);
}

}  // namespace

MapScene::MapScene(QObject* parent) : QGraphicsScene(parent), colours_(map_colours(true)) {
  // Marks move all the time; an index would be rebuilt with every move.
  setItemIndexMethod(NoIndex);
  setBackgroundBrush(colours_.sea);
}

bool MapScene::same_shape(const MapPicture& next) const {
  if (next.generation != picture_.generation || next.class_id != picture_.class_id) return false;
  if (next.marks.size() != picture_.marks.size() || next.legs.size() != picture_.legs.size() ||
      next.lines.size() != picture_.lines.size())
    return false;
  for (std::size_t i = 0; i < next.marks.size(); ++i) {
    if (next.marks[i].uuid != picture_.marks[i].uuid) return false;
  }
  for (std::size_t i = 0; i < next.legs.size(); ++i) {
    if (next.legs[i].number != picture_.legs[i].number) return false;
  }
  for (std::size_t i = 0; i < next.lines.size(); ++i) {
    if (next.lines[i].kind != picture_.lines[i].kind) return false;
  }
  return true;
}

void MapScene::show_picture(const MapPicture& picture) {
  ++pictures_shown_;
  const bool rebuild_needed = rebuilds_ == 0 || !same_shape(picture);
  picture_ = picture;
  if (rebuild_needed) {
    rebuild();
    return;
  }
  place_items();
}

void MapScene::rebuild() {
  ++rebuilds_;
  clear();
  legs_.clear();
  lines_.clear();
  for (const MapLeg& leg : picture_.legs) {
    LegItems items;
    items.line = addLine(QLineF(leg.from, leg.to));
    items.line->setZValue(Z_LEG);
    items.line->setData(MAP_KIND_KEY, KIND_LEG);
    items.line->setData(MAP_ID_KEY, leg.number);
    items.badge = new LegBadge(leg.number);
    items.badge->setZValue(Z_BADGE);
    addItem(items.badge);
    legs_.push_back(items);
  }
  for (std::size_t i = 0; i < picture_.lines.size(); ++i) {
    const MapLine& line = picture_.lines[i];
    LineItems items;
    items.line = addLine(QLineF(line.a, line.b));
    items.line->setZValue(Z_LINE);
    items.line->setData(MAP_KIND_KEY, KIND_LINE);
    items.line->setData(MAP_ID_KEY, static_cast<int>(i));
    if (!line.label.isEmpty()) {
      items.label = new MapLabel(line.label, true);
      items.label->setZValue(Z_LINE_LABEL);
      items.label->setData(MAP_KIND_KEY, KIND_LINE_LABEL);
      items.label->setData(MAP_ID_KEY, static_cast<int>(i));
      addItem(items.label);
    }
    lines_.push_back(items);
  }
  layer_ = new MarksLayer;
  layer_->setZValue(Z_MARK);
  layer_->set_selected(selected_);
  addItem(layer_);
  colour_items();
  place_items();
}

void MapScene::place_items() {
  for (std::size_t i = 0; i < picture_.legs.size() && i < legs_.size(); ++i) {
    const MapLeg& leg = picture_.legs[i];
    legs_[i].line->setLine(QLineF(leg.from, leg.to));
    legs_[i].line->setToolTip(plain_tooltip(leg.description));
    legs_[i].badge->setTransform(badge_shift(leg));
    legs_[i].badge->set_direction(std::atan2(leg.to.y() - leg.from.y(), leg.to.x() - leg.from.x()));
    legs_[i].badge->setToolTip(plain_tooltip(leg.description));
  }
  place_badges();
  for (std::size_t i = 0; i < picture_.lines.size() && i < lines_.size(); ++i) {
    const MapLine& line = picture_.lines[i];
    lines_[i].line->setLine(QLineF(line.a, line.b));
    lines_[i].line->setToolTip(plain_tooltip(line.description));
    if (MapLabel* label = lines_[i].label) {
      label->set_text(line.label);
      label->setToolTip(plain_tooltip(line.description));
      label->setPos((line.a + line.b) / 2);
    }
  }
  layer_->show_marks(picture_.marks);
}

void MapScene::set_zoom(double pixels_per_metre) {
  if (!(pixels_per_metre > 0) || pixels_per_metre == zoom_) return;
  zoom_ = pixels_per_metre;
  place_badges();
}

void MapScene::place_badges() {
  // Along the leg, the first place (middle first) whose number is clear of the marks and of the
  // numbers placed before it, in pixels at the present zoom; the middle when none is.
  constexpr double CANDIDATES[] = {0.5, 0.38, 0.62, 0.26, 0.74, 0.16, 0.84};
  constexpr double CLEAR_OF_MARK_PX = 20.0;
  constexpr double CLEAR_OF_BADGE_PX = 22.0;
  // Enough marks to keep the numbers clear of the course; a race of thousands is not searched.
  constexpr std::size_t MARKS_LOOKED_AT = 400;
  std::vector<QPointF> marks_px;
  for (const MapMark& mark : picture_.marks) {
    if (marks_px.size() >= MARKS_LOOKED_AT) break;
    if (mark.position && (mark.place > 0 || mark.on_course)) marks_px.push_back(mark.at * zoom_);
  }
  std::vector<QPointF> placed_px;
  for (std::size_t i = 0; i < picture_.legs.size() && i < legs_.size(); ++i) {
    const MapLeg& leg = picture_.legs[i];
    const QTransform shift = badge_shift(leg);
    QPointF chosen = (leg.from + leg.to) / 2;
    for (const double t : CANDIDATES) {
      const QPointF at = leg.from + (leg.to - leg.from) * t;
      const QPointF px = shift.map(at * zoom_);
      const auto near = [&px](const std::vector<QPointF>& others, double clear) {
        return std::any_of(others.begin(), others.end(),
                           [&](const QPointF& o) { return QLineF(px, o).length() < clear; });
      };
      if (near(marks_px, CLEAR_OF_MARK_PX) || near(placed_px, CLEAR_OF_BADGE_PX)) continue;
      chosen = at;
      break;
    }
    legs_[i].badge->setPos(chosen);
    placed_px.push_back(shift.map(chosen * zoom_));
  }
}

void MapScene::colour_items() {
  setBackgroundBrush(colours_.sea);
  for (const LegItems& items : legs_) {
    items.line->setPen(cosmetic(colours_.leg, 1.6));
    items.badge->set_colours(colours_.leg_badge, colours_.leg_badge_text, colours_.leg);
  }
  for (std::size_t i = 0; i < lines_.size() && i < picture_.lines.size(); ++i) {
    const bool gate = picture_.lines[i].kind == LineKind::gate;
    lines_[i].line->setPen(cosmetic(colours_.line, gate ? 2.5 : 3.0, gate ? Qt::DashLine : Qt::SolidLine));
    if (lines_[i].label != nullptr) lines_[i].label->set_colours(colours_.line_text, colours_.label_back);
  }
  if (layer_ != nullptr) layer_->set_colours(colours_);
}

void MapScene::set_dark(bool dark) {
  colours_ = map_colours(dark);
  colour_items();
}

void MapScene::select_mark(const std::string& uuid) {
  selected_ = uuid;
  if (layer_ != nullptr) layer_->set_selected(uuid);
}

const std::string& MapScene::selected_mark() const {
  return selected_;
}

const MarksLayer::Shown* MapScene::mark_shown(const std::string& uuid) const {
  return layer_ != nullptr ? layer_->find(uuid) : nullptr;
}

}  // namespace quaymark
