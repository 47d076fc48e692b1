// What the course map shows of a race at one moment, worked out from the race store and what
// moved: every mark with its name, place, age and trail; the selected class's course as legs
// between control points in course order; gates and lines between their two ends, the start and
// finish lines with their length and bearing; the marks that have no position yet. In the map's
// own coordinates: metres east and south of the projection's origin (the scene's y grows down, so
// north is up). No widgets: the scene draws it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "geo/geometry.hpp"

namespace quaymark {

class MarkMoves;
class RaceStore;

// A position on the map: metres east, and metres south (north up on the screen).
QPointF scene_point(const geo::LocalProjection& projection, geo::LatLon position);

// The projection for a race: around the positioned marks of its course, or of all its marks when
// the course has none; nothing when no mark has a position yet.
std::optional<geo::LocalProjection> projection_for(const RaceStore& race);

struct MapMark {
  std::string uuid;
  QString name;
  std::optional<geo::LatLon> position;
  QPointF at;              // where it is drawn; only with a position
  int place = 0;           // its first place in the course, from 1; 0 off the course
  bool on_course = false;  // forwarded: on the course, or any mark of a race without a route
  bool is_static = false;
  std::optional<double> last_update;
  bool highlighted = false;    // moved within the last minute
  QString moved;               // "moved 152 m" while highlighted
  std::vector<QPointF> trail;  // earlier positions, oldest first
  // Which side its name goes: right (1), or left (-1) for the western end of a line, so that the
  // names of a line's two ends point away from each other.
  int label_side = 1;
};

// A leg from one control point to the next, numbered from 1 in course order. Legs that run
// between the same two control points (laps, either way) share a `lanes` count and each has its
// own `lane`, so that their numbers are drawn side by side.
struct MapLeg {
  int number = 0;
  QPointF from;
  QPointF to;
  geo::LineGeometry geometry;
  QString description;  // "Leg 2: Windward → Gate, 0.85 nm, 182°T"
  int lane = 0;
  int lanes = 1;
};

enum class LineKind { start, finish, start_finish, gate };

// A control point with two positioned items: the line between its two ends.
struct MapLine {
  LineKind kind = LineKind::gate;
  QPointF a;
  QPointF b;
  geo::LineGeometry geometry;  // from the first end to the second
  QString label;               // "Start line 412 m, 098°T"; empty for a gate
  QString description;         // what the line's tooltip says
};

struct MapPicture {
  std::uint64_t generation = 0;
  std::optional<std::string> class_id;
  std::vector<MapMark> marks;  // in the marks table's order
  std::vector<MapLeg> legs;
  std::vector<MapLine> lines;
  QStringList unpositioned;  // the names of the marks without a position, in the same order
  // Around the positioned marks of the course (all marks when the course has none): what "Fit
  // course" shows. None while no such mark has a position.
  std::optional<QRectF> course_bounds;
};

// How many characters of a mark's name the map shows.
inline constexpr std::size_t MAP_NAME_LENGTH = 40;

// A name from the race document as the map shows it: one line (control characters become
// blanks), at most MAP_NAME_LENGTH characters, cut with "…".
QString map_name(const std::string& name);

// The bearing as three whole degrees true: "098°T".
QString bearing_text(double degrees);

MapPicture build_map_picture(const RaceStore& race, const MarkMoves& moves,
                             const geo::LocalProjection& projection, double now);

}  // namespace quaymark
