// The items the course map is drawn with. Symbols and texts keep their size in pixels whatever
// the zoom; lines are drawn with pens of a fixed pixel width between points of the map. The marks
// (their symbols, names, highlights and trails) are one layer that paints them all in one go: a
// race of hundreds of marks moving all the time costs one item, not a thousand. Texts are laid
// out once (QStaticText, plain text) and drawn again from that.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <QColor>
#include <QFont>
#include <QGraphicsItem>
#include <QPixmap>
#include <QPointF>
#include <QStaticText>
#include <QString>

#include "main_lite/map_picture.hpp"
#include "main_lite/map_style.hpp"

namespace quaymark {

// The data keys of the map's items: their kind and the number of the leg or the index of the line.
inline constexpr int MAP_KIND_KEY = 0;
inline constexpr int MAP_ID_KEY = 1;

inline const QString KIND_LEG = QStringLiteral("leg");
inline const QString KIND_LEG_NUMBER = QStringLiteral("leg-number");
inline const QString KIND_LINE = QStringLiteral("line");
inline const QString KIND_LINE_LABEL = QStringLiteral("line-label");

// A text of fixed pixel size on a faint box of the sea's colour, so that it reads over the lines
// it crosses; centred under its point, or with its top-left corner there.
class MapLabel : public QGraphicsItem {
 public:
  explicit MapLabel(const QString& text, bool centred, QGraphicsItem* parent = nullptr);
  const QString& text() const { return text_; }
  void set_text(const QString& text);
  void set_colours(const QColor& text, const QColor& back);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 private:
  QRectF box() const;

  QString text_;
  QStaticText laid_out_;
  QFont font_;
  bool centred_ = false;
  QColor colour_;
  QColor back_;
};

// A leg's number on a disc, with a small arrowhead that points along the leg.
class LegBadge : public QGraphicsItem {
 public:
  explicit LegBadge(int number, QGraphicsItem* parent = nullptr);
  int number() const { return number_; }
  QString text() const { return QString::number(number_); }
  void set_colours(const QColor& disc, const QColor& text, const QColor& arrow);
  void set_direction(double radians);  // on the screen: 0 east, π/2 south

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 private:
  int number_ = 0;
  QStaticText laid_out_;
  QFont font_;
  QColor disc_;
  QColor text_;
  QColor arrow_;
  double direction_ = 0.0;
};

// Every mark of the picture: a disc for a mark of the course, a ring for one off it; an amber
// ring and "moved 152 m" for a minute after a move, a faint line through its earlier positions
// and dots on the latest of them; a blue ring round the selected one; its name beside it. The
// symbols are drawn once into small pictures and copied; the trails' lines go in one call.
class MarksLayer : public QGraphicsItem {
 public:
  // One mark as the layer draws it.
  struct Shown {
    std::string uuid;
    QString name;
    QString moved;
    bool visible = false;  // it has a position
    QPointF at;
    bool course = false;
    bool highlighted = false;
    std::vector<QPointF> trail;
    int label_side = 1;
    QStaticText name_text;
    QStaticText moved_text;
  };

  explicit MarksLayer(QGraphicsItem* parent = nullptr);

  // Takes the marks of a picture; the texts of marks already shown are laid out again only when
  // they changed.
  void show_marks(const std::vector<MapMark>& marks);
  void set_colours(const MapColours& colours);
  void set_selected(const std::string& uuid);
  const std::string& selected() const { return selected_; }

  const std::vector<Shown>& marks() const { return marks_; }
  const Shown* find(const std::string& uuid) const;
  // The mark whose symbol lies within `radius` pixels of `at` (pixels of the view that
  // `to_view` maps the map to), or whose name is under it; empty when none.
  std::string mark_at(QPointF at, const QTransform& to_view, double radius) const;

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 private:
  // Where a mark's name (and its moved text, under it) go, beside its symbol on the view.
  QRectF name_box(const Shown& mark, QPointF on_view) const;
  QRectF moved_box(const Shown& mark, QPointF on_view) const;
  // The symbols and dots, drawn at the view's device pixel ratio in the present colours.
  struct Sprites {
    qreal ratio = 0;
    QPixmap course;
    QPixmap other;
    QPixmap moved;
    QPixmap selected;
    QPixmap dot;
    QPixmap old_dot;
  };
  const Sprites& sprites(qreal device_ratio);

  std::vector<Shown> marks_;
  std::unordered_map<std::string, std::size_t> index_;
  std::string selected_;
  MapColours colours_;
  QFont name_font_;
  QFont moved_font_;
  Sprites sprites_;
  QRectF bounds_;  // the marks and their trails, with room for what is drawn beside them
};

}  // namespace quaymark
