/*
 * Draws the map's labels, leg badges and marks, keeping texts and symbols at a fixed pixel size.
 * For the marks, show_marks turns a picture's marks into drawable records with laid-out texts, an
 * index by uuid and the bounds the scene needs. paint then maps each position to view pixels and
 * draws trails, symbols and texts in separate passes, copying symbols from small cached pictures.
 * mark_at measures with the same text boxes as paint, so a click finds what is seen. A change of
 * colours empties the cached pictures, and the next paint fills them again.
 */
#include "main_lite/map_items.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <QPainter>
#include <QPen>
#include <QStyleOptionGraphicsItem>
#include <QWidget>

namespace quaymark {

namespace {

constexpr double SYMBOL_RADIUS = 5.0;
constexpr double MOVED_RING = 10.0;
constexpr double SELECTED_RING = 13.5;
constexpr double LABEL_PAD = 2.0;
constexpr double NAME_GAP = SYMBOL_RADIUS + 5;
constexpr double BADGE_RADIUS = 9.0;
constexpr double DOT_RADIUS = 3.0;
// The latest earlier positions of a trail get a dot, the latest of them the stronger one; the line
// goes through all of them.
constexpr std::size_t TRAIL_DOTS = 8;
constexpr std::size_t TRAIL_STRONG_DOTS = 3;
// Room round the marks for what is drawn in pixels beside them, in metres: enough for the names
// at the smallest zoom there is.
constexpr double LAYER_REACH_M = 4'000'000.0;

QStaticText plain_static(const QString& text, const QFont& font) {
  QStaticText laid_out(text);
  // Race names come from outside: never taken as markup.
  laid_out.setTextFormat(Qt::PlainText);
  laid_out.setPerformanceHint(QStaticText::AggressiveCaching);
  // Laid out for this very font. Painting must set the same font on the painter, or Qt lays the
  // text out again and its size no longer matches the box measured from it.
  laid_out.prepare(QTransform(), font);
  return laid_out;
}

QPointF pixel_aligned(QPointF p) {
  // Whole pixels keep copied pictures and small texts from blurring between two pixels.
  return {std::round(p.x()), std::round(p.y())};
}

}  // namespace

MapLabel::MapLabel(const QString& text, bool centred, QGraphicsItem* parent)
    : QGraphicsItem(parent), centred_(centred) {
  // With this flag the item's own coordinates are pixels of the view, so the numbers in box() and
  // paint() hold at any zoom.
  setFlag(ItemIgnoresTransformations);
  set_text(text);
}

void MapLabel::set_text(const QString& text) {
  // Null and empty strings compare equal, so the text alone cannot tell a new label from one set
  // to an empty text. The second test lets a label that has no layout yet get one.
  if (text == text_ && !laid_out_.text().isNull()) return;
  // Must come before the layout changes, because the scene still has to look up the item by its
  // old rectangle.
  prepareGeometryChange();
  text_ = text;
  laid_out_ = plain_static(text_, font_);
}

void MapLabel::set_colours(const QColor& text, const QColor& back) {
  colour_ = text;
  back_ = back;
  update();
}

QRectF MapLabel::box() const {
  const QSizeF size = laid_out_.size();
  // A text 50 pixels wide gives a box of 54, from -27 to 27 when centred.
  const double width = size.width() + 2 * LABEL_PAD;
  // Centred: under the point, clear of the line through it.
  return centred_ ? QRectF(-width / 2, 10, width, size.height()) : QRectF(0, 0, width, size.height());
}

QRectF MapLabel::boundingRect() const {
  return box();
}

void MapLabel::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  if (text_.isEmpty()) return;
  const QRectF area = box();
  painter->setPen(Qt::NoPen);
  painter->setBrush(back_);
  painter->drawRoundedRect(area, 3, 3);
  painter->setPen(colour_);
  painter->setFont(font_);
  painter->drawStaticText(area.topLeft() + QPointF(LABEL_PAD, 0), laid_out_);
}

LegBadge::LegBadge(int number, QGraphicsItem* parent) : QGraphicsItem(parent), number_(number) {
  setFlag(ItemIgnoresTransformations);
  setData(MAP_KIND_KEY, KIND_LEG_NUMBER);
  setData(MAP_ID_KEY, number);
  font_.setBold(true);
  // The font is made bold and smaller before the number is laid out, since paint centres the
  // number by the size of that layout.
  font_.setPointSizeF(font_.pointSizeF() * 0.85);
  laid_out_ = plain_static(QString::number(number), font_);
}

void LegBadge::set_colours(const QColor& disc, const QColor& text, const QColor& arrow) {
  disc_ = disc;
  text_ = text;
  arrow_ = arrow;
  update();
}

void LegBadge::set_direction(double radians) {
  if (radians == direction_) return;
  direction_ = radians;
  update();
}

QRectF LegBadge::boundingRect() const {
  // The arrow's tip is 17 pixels from the middle, so a square reaching 18 holds it in whatever
  // direction it points. That is why set_direction only repaints and announces no change of
  // geometry.
  const double r = BADGE_RADIUS + 9;
  return {-r, -r, 2 * r, 2 * r};
}

void LegBadge::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  // The arrowhead just beyond the disc, on the side the leg runs to.
  const QPointF along(std::cos(direction_), std::sin(direction_));
  // The direction turned by a quarter. For direction 0 the tip is at (17, 0) and the base corners
  // are at (11, 4.5) and (11, -4.5), leaving a gap of 2 pixels to the disc.
  const QPointF across(-along.y(), along.x());
  const QPointF tip = along * (BADGE_RADIUS + 8);
  const QPointF base = along * (BADGE_RADIUS + 2);
  const QPointF head[3] = {tip, base + across * 4.5, base - across * 4.5};
  painter->setPen(Qt::NoPen);
  painter->setBrush(arrow_);
  painter->drawPolygon(head, 3);
  painter->setBrush(disc_);
  painter->drawEllipse(QPointF(0, 0), BADGE_RADIUS, BADGE_RADIUS);
  const QSizeF size = laid_out_.size();
  painter->setPen(text_);
  painter->setFont(font_);
  painter->drawStaticText(QPointF(-size.width() / 2, -size.height() / 2), laid_out_);
}

MarksLayer::MarksLayer(QGraphicsItem* parent) : QGraphicsItem(parent), colours_(map_colours(true)) {
  moved_font_.setBold(true);
}

void MarksLayer::show_marks(const std::vector<MapMark>& marks) {
  // Built aside while marks_ and index_ still describe the previous picture, because find() below
  // reads them to reuse its texts. They are replaced only after the loop.
  std::vector<Shown> next;
  next.reserve(marks.size());
  // The limits start inside out, so the first point sets all four. If no mark has a position, left
  // stays greater than right, which is how the empty bounds are recognised below.
  double left = std::numeric_limits<double>::max();
  double top = left;
  double right = -left;
  double bottom = -left;
  auto extend = [&](QPointF p) {
    left = std::min(left, p.x());
    right = std::max(right, p.x());
    top = std::min(top, p.y());
    bottom = std::max(bottom, p.y());
  };
  for (const MapMark& mark : marks) {
    Shown shown;
    shown.uuid = mark.uuid;
    shown.name = mark.name;
    shown.moved = mark.moved;
    shown.visible = mark.position.has_value();
    shown.at = mark.at;
    shown.course = mark.place > 0 || mark.on_course;
    shown.highlighted = mark.highlighted;
    shown.trail = mark.trail;
    shown.label_side = mark.label_side;
    // The texts laid out before are kept while they read the same.
    const Shown* before = find(mark.uuid);
    shown.name_text = before != nullptr && before->name == shown.name ? before->name_text
                                                                      : plain_static(shown.name, name_font_);
    if (!shown.moved.isEmpty())
      shown.moved_text = before != nullptr && before->moved == shown.moved
                             ? before->moved_text
                             : plain_static(shown.moved, moved_font_);
    // A mark without a position keeps its record and can be found by uuid, but neither it nor its
    // trail counts for the bounds.
    if (shown.visible) {
      extend(shown.at);
      for (const QPointF& p : shown.trail) extend(p);
    }
    next.push_back(std::move(shown));
  }
  // The scene must hear of the change while bounds_ still holds the old rectangle.
  prepareGeometryChange();
  bounds_ = left > right ? QRectF()
                         : QRectF(QPointF(left, top), QPointF(right, bottom))
                               .adjusted(-LAYER_REACH_M, -LAYER_REACH_M, LAYER_REACH_M, LAYER_REACH_M);
  marks_ = std::move(next);
  index_.clear();
  // If a uuid comes twice, emplace keeps the first, so find() gives the first record although both
  // are drawn.
  for (std::size_t i = 0; i < marks_.size(); ++i) index_.emplace(marks_[i].uuid, i);
  update();
}

void MarksLayer::set_colours(const MapColours& colours) {
  colours_ = colours;
  // The pictures have the old colours in them. The fresh set's ratio of 0 matches no device, so
  // the next paint draws them anew.
  sprites_ = Sprites{};
  update();
}

void MarksLayer::set_selected(const std::string& uuid) {
  if (uuid == selected_) return;
  // The uuid need not belong to a mark shown now. The selection outlasts show_marks, and the ring
  // comes back when the mark does.
  selected_ = uuid;
  update();
}

const MarksLayer::Shown* MarksLayer::find(const std::string& uuid) const {
  const auto found = index_.find(uuid);
  // Points into marks_, so it is valid only until the next show_marks.
  return found == index_.end() ? nullptr : &marks_[found->second];
}

QRectF MarksLayer::name_box(const Shown& mark, QPointF on_view) const {
  const QSizeF size = mark.name_text.size();
  const double width = size.width() + 2 * LABEL_PAD;
  const double x = mark.label_side > 0 ? on_view.x() + NAME_GAP : on_view.x() - NAME_GAP - width;
  // The box ends 2 pixels below the symbol's middle, exactly where moved_box starts, so the two
  // meet without overlapping. A name of 40 by 14 pixels to the right of a symbol at (100, 100)
  // gets a box at (110, 88), 44 wide.
  return {x, on_view.y() - size.height() + 2, width, size.height()};
}

QRectF MarksLayer::moved_box(const Shown& mark, QPointF on_view) const {
  const QSizeF size = mark.moved_text.size();
  const double width = size.width() + 2 * LABEL_PAD;
  const double x = mark.label_side > 0 ? on_view.x() + NAME_GAP : on_view.x() - NAME_GAP - width;
  return {x, on_view.y() + 2, width, size.height()};
}

std::string MarksLayer::mark_at(QPointF at, const QTransform& to_view, double radius) const {
  std::string nearest;
  double nearest_distance = radius;
  std::string under;
  for (const Shown& mark : marks_) {
    if (!mark.visible) continue;
    const QPointF on_view = to_view.map(mark.at);
    const double distance = std::hypot(on_view.x() - at.x(), on_view.y() - at.y());
    // The limit shrinks to the best distance so far: with a radius of 8, a mark 6 pixels away
    // gives way to one at 3. At equal distance the later mark wins, being drawn on top.
    if (distance <= nearest_distance) {
      nearest_distance = distance;
      nearest = mark.uuid;
    } else if (name_box(mark, on_view).contains(at) ||
               (!mark.moved.isEmpty() && moved_box(mark, on_view).contains(at))) {
      under = mark.uuid;  // the one drawn last is on top
    }
  }
  // A symbol in reach goes before a text under the point, so a long name lying over a neighbour's
  // symbol does not take its clicks.
  return nearest.empty() ? under : nearest;
}

QRectF MarksLayer::boundingRect() const {
  return bounds_;
}

const MarksLayer::Sprites& MarksLayer::sprites(qreal device_ratio) {
  // One set is kept, for one ratio. Moving to a screen with another ratio redraws the whole set.
  if (sprites_.ratio == device_ratio) return sprites_;
  // A picture of `radius` pixels round its middle, drawn by `draw` with the painter at the middle.
  auto sprite = [device_ratio](double radius, const auto& draw) {
    // One pixel is added on each side for the smoothed edge, then the side is turned into device
    // pixels: radius 6 at ratio 1.5 gives 14 * 1.5 = 21.
    const int side = static_cast<int>(std::ceil((2 * radius + 2) * device_ratio));
    QPixmap image(side, side);
    // Set before the painter opens, so that the drawing below is measured in the view's pixels and
    // not in device pixels.
    image.setDevicePixelRatio(device_ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(radius + 1, radius + 1);
    draw(p);
    return image;
  };
  const MapColours& c = colours_;
  sprites_.course = sprite(SYMBOL_RADIUS + 1, [&c](QPainter& p) {
    p.setPen(QPen(c.text, 1.5));
    p.setBrush(c.course_mark);
    p.drawEllipse(QPointF(0, 0), SYMBOL_RADIUS, SYMBOL_RADIUS);
  });
  sprites_.other = sprite(SYMBOL_RADIUS + 1, [&c](QPainter& p) {
    p.setPen(QPen(c.muted, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), SYMBOL_RADIUS, SYMBOL_RADIUS);
  });
  // The radius passed in must include half the pen's width, or the ring's outer edge would be cut
  // off by the picture's border.
  sprites_.moved = sprite(MOVED_RING + 1, [&c](QPainter& p) {
    QColor glow = c.moved;
    glow.setAlpha(60);
    p.setPen(QPen(c.moved, 2.0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(0, 0), MOVED_RING, MOVED_RING);
  });
  sprites_.selected = sprite(SELECTED_RING + 1.5, [&c](QPainter& p) {
    p.setPen(QPen(c.selected, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), SELECTED_RING, SELECTED_RING);
  });
  sprites_.dot = sprite(DOT_RADIUS, [&c](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(c.moved);
    p.drawEllipse(QPointF(0, 0), DOT_RADIUS, DOT_RADIUS);
  });
  sprites_.old_dot = sprite(DOT_RADIUS, [&c](QPainter& p) {
    QColor faint = c.moved;
    faint.setAlpha(110);
    p.setPen(Qt::NoPen);
    p.setBrush(faint);
    p.drawEllipse(QPointF(0, 0), DOT_RADIUS - 0.5, DOT_RADIUS - 0.5);
  });
  sprites_.ratio = device_ratio;
  return sprites_;
}

void MarksLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget* widget) {
  // Drawn in the view's pixels: symbols and texts keep their size at any zoom.
  const QTransform to_view = painter->worldTransform();
  painter->save();
  // From here on coordinates are view pixels. The map's transform had to be read before this, as
  // it is gone now.
  painter->resetTransform();
  painter->setRenderHint(QPainter::Antialiasing);
  // What lies this far off the view cannot reach into it.
  const QRectF room =
      widget != nullptr ? QRectF(widget->rect()).adjusted(-300, -60, 300, 60) : QRectF(-1e9, -1e9, 2e9, 2e9);
  const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
  const Sprites& look = sprites(ratio);
  // A sprite's top-left corner for a middle at `at`.
  const auto corner = [ratio](const QPixmap& sprite, QPointF at) {
    // A picture's width counts device pixels, hence the division by the ratio as well as by 2. At
    // ratio 2 a course symbol is 28 wide, so its corner lies 7 to the left of the middle.
    return pixel_aligned(at) - QPointF(sprite.width(), sprite.height()) / (2 * ratio);
  };

  // Trails, under everything: a faint line from the oldest position to where the mark is now (all
  // trails in one call, a one-pixel pen, which the raster engine draws fastest), a dot on each of
  // the latest earlier positions, the latest ones stronger.
  std::vector<QLineF> lines;
  for (const Shown& mark : marks_) {
    if (!mark.visible || mark.trail.empty()) continue;
    QPointF from = to_view.map(mark.trail.front());
    // Runs one step past the trail's end to add the piece to the present position: three earlier
    // positions give three lines.
    for (std::size_t i = 1; i <= mark.trail.size(); ++i) {
      const QPointF to = to_view.map(i < mark.trail.size() ? mark.trail[i] : mark.at);
      if (room.contains(from) || room.contains(to)) lines.emplace_back(from, to);
      from = to;
    }
  }
  if (!lines.empty()) {
    QColor faint = colours_.moved;
    faint.setAlpha(150);
    QPen pen(faint, 1.0);
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->drawLines(lines.data(), static_cast<int>(lines.size()));
  }
  for (const Shown& mark : marks_) {
    if (!mark.visible) continue;
    const std::size_t count = mark.trail.size();
    // The test keeps the unsigned subtraction from wrapping on short trails. With 12 positions the
    // dots start at index 4, and 9, 10 and 11 are the strong ones.
    for (std::size_t i = count > TRAIL_DOTS ? count - TRAIL_DOTS : 0; i < count; ++i) {
      const QPointF at = to_view.map(mark.trail[i]);
      if (!room.contains(at)) continue;
      const QPixmap& dot = count - i <= TRAIL_STRONG_DOTS ? look.dot : look.old_dot;
      painter->drawPixmap(corner(dot, at), dot);
    }
  }

  // Symbols, with the rings of a move and of the selection.
  for (const Shown& mark : marks_) {
    if (!mark.visible) continue;
    const QPointF at = to_view.map(mark.at);
    if (!room.contains(at)) continue;
    // The order matters: the moved ring has a translucent filling, so the symbol goes on last to
    // stay clear.
    if (mark.uuid == selected_) painter->drawPixmap(corner(look.selected, at), look.selected);
    if (mark.highlighted) painter->drawPixmap(corner(look.moved, at), look.moved);
    const QPixmap& symbol = mark.course ? look.course : look.other;
    painter->drawPixmap(corner(symbol, at), symbol);
  }

  // Names beside the symbols, then how far the moved ones moved, under their names.
  painter->setFont(name_font_);
  // A pass of its own, after all symbols, so that no symbol covers a name; it also lets the font
  // be set once for all.
  for (const Shown& mark : marks_) {
    if (!mark.visible) continue;
    // Rounded just as the symbols are, so that name and symbol shift together when the map moves.
    const QPointF at = pixel_aligned(to_view.map(mark.at));
    if (!room.contains(at)) continue;
    const QRectF box = name_box(mark, at);
    painter->fillRect(box, colours_.label_back);
    painter->setPen(mark.course ? colours_.text : colours_.muted);
    painter->drawStaticText(box.topLeft() + QPointF(LABEL_PAD, 0), mark.name_text);
  }
  // The moved texts were laid out in this bold font, so it has to be set before they are drawn.
  painter->setFont(moved_font_);
  painter->setPen(colours_.moved);
  for (const Shown& mark : marks_) {
    if (!mark.visible || mark.moved.isEmpty()) continue;
    const QPointF at = pixel_aligned(to_view.map(mark.at));
    if (!room.contains(at)) continue;
    const QRectF box = moved_box(mark, at);
    painter->fillRect(box, colours_.label_back);
    painter->drawStaticText(box.topLeft() + QPointF(LABEL_PAD, 0), mark.moved_text);
  }
  // Gives the painter back with its transform, font and pen as they were, which the items drawn
  // after this one rely on.
  painter->restore();
}

}  // namespace quaymark
