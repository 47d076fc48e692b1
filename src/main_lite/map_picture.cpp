#include "main_lite/map_picture.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "forwarding/race_store.hpp"
#include "main_lite/map_moves.hpp"
#include "text/outside.hpp"
#include "tractrac/document/json_util.hpp"

namespace quaymark {

namespace {

// One control point of the route: its id and the marks of the race it names, in the document's
// order (the positioned items of a map item, or the mark it names itself).
struct ControlPoint {
  std::string id;
  QString name;
  std::vector<std::shared_ptr<TracTracMark>> marks;
};

std::vector<ControlPoint> control_points_of(const RaceTables& tables) {
  std::vector<ControlPoint> out;
  for (const auto& value : *tables.control_points) {
    ControlPoint cp;
    cp.id = as_text(&value);
    const auto found = tables.mapitem_index->find(cp.id);
    if (found == tables.mapitem_index->end()) {
      if (const auto* mark = tables.marks->find(cp.id); mark != nullptr && *mark) cp.marks.push_back(*mark);
    } else {
      for (const auto& id : found->second) {
        if (const auto* mark = tables.marks->find(id); mark != nullptr && *mark) cp.marks.push_back(*mark);
      }
    }
    // A control point that names nothing of the race has no place on the map; the load's status
    // already says which.
    if (cp.marks.empty()) continue;
    const auto& first = *cp.marks.front();
    cp.name = map_name(cp.marks.size() > 1 ? first.parent_name : first.display_name);
    out.push_back(std::move(cp));
  }
  return out;
}

QString metres_text(double metres) {
  return QString::number(std::llround(metres)) + QStringLiteral(" m");
}

// The names of a line's ends go outwards when the line lies more across the screen than up it.
void set_label_sides(MapPicture& picture, const std::string& a, const std::string& b, QPointF at_a,
                     QPointF at_b) {
  const QPointF d = at_b - at_a;
  if (std::fabs(d.x()) < 0.3 * std::fabs(d.y())) return;
  for (MapMark& mark : picture.marks) {
    if (mark.uuid == a) mark.label_side = d.x() >= 0 ? -1 : 1;
    if (mark.uuid == b) mark.label_side = d.x() >= 0 ? 1 : -1;
  }
}

QString line_name(LineKind kind) {
  switch (kind) {
    case LineKind::start:
      return QStringLiteral("Start line");
    case LineKind::finish:
      return QStringLiteral("Finish line");
    case LineKind::start_finish:
      return QStringLiteral("Start/finish line");
    case LineKind::gate:
      break;
  }
  return QStringLiteral("Gate");
}

}  // namespace

QString map_name(const std::string& name) {
  QString shown = QString::fromStdString(text::shown(name, MAP_NAME_LENGTH));
  for (QChar& c : shown) {
    const QChar::Category kind = c.category();
    if (kind == QChar::Other_Control || kind == QChar::Separator_Line || kind == QChar::Separator_Paragraph)
      c = QLatin1Char(' ');
  }
  return shown;
}

QPointF scene_point(const geo::LocalProjection& projection, geo::LatLon position) {
  const geo::LocalPoint p = projection.project(position);
  return {p.east_m, -p.north_m};
}

QString bearing_text(double degrees) {
  long long whole = std::llround(degrees);
  whole = ((whole % 360) + 360) % 360;
  return QStringLiteral("%1\u00B0T").arg(whole, 3, 10, QLatin1Char('0'));
}

std::optional<geo::LocalProjection> projection_for(const RaceStore& race) {
  const auto tables = race.snapshot();
  const auto latest = race.positions();  // one moment for the whole step
  std::vector<geo::LatLon> course;
  std::vector<geo::LatLon> all;
  const MarkIdSet in_course = [&] {
    MarkIdSet ids;
    for (const ControlPoint& cp : control_points_of(*tables))
      for (const auto& mark : cp.marks) ids.insert(mark->uuid);
    return ids;
  }();
  for (const auto& [uuid, mark] : *tables->marks) {
    if (!mark) continue;
    const MarkPosition pos = RaceStore::position_in(*latest, *mark);
    if (!pos.has_position()) continue;
    all.push_back({*pos.lat, *pos.lon});
    if (in_course.count(uuid) != 0) course.push_back(all.back());
  }
  if (all.empty()) return std::nullopt;
  return geo::LocalProjection::around(course.empty() ? all : course);
}

MapPicture build_map_picture(const RaceStore& race, const MarkMoves& moves,
                             const geo::LocalProjection& projection, double now) {
  const auto tables = race.snapshot();
  const auto latest = race.positions();  // one moment for the whole step
  MapPicture picture;
  picture.generation = tables->generation;
  picture.class_id = tables->selected_class_id;

  std::map<std::string, int> places;
  int place = 0;
  for (const auto& mark : *tables->course) {
    ++place;
    if (mark) places.emplace(mark->uuid, place);
  }

  // The positions, read once each, so that the marks, legs and lines agree with one another.
  std::unordered_map<std::string, geo::LatLon> positions;
  const MarkList marks = RaceStore::sorted_marks(*tables->marks);
  picture.marks.reserve(marks.size());
  for (const auto& mark : marks) {
    const MarkPosition pos = RaceStore::position_in(*latest, *mark);
    MapMark shown;
    shown.uuid = mark->uuid;
    shown.name = map_name(mark->display_name);
    shown.is_static = mark->is_static;
    shown.last_update = pos.last_update;
    shown.on_course = tables->forwards(mark->uuid);
    if (const auto found = places.find(mark->uuid); found != places.end()) shown.place = found->second;
    if (pos.has_position()) {
      shown.position = geo::LatLon{*pos.lat, *pos.lon};
      shown.at = scene_point(projection, *shown.position);
      positions.emplace(mark->uuid, *shown.position);
      shown.highlighted = moves.highlighted(mark->uuid, now);
      shown.moved = QString::fromStdString(moves.moved_text(mark->uuid, now));
      if (const MarkMove* move = moves.find(mark->uuid)) {
        shown.trail.reserve(move->trail.size());
        for (const geo::LatLon& earlier : move->trail)
          shown.trail.push_back(scene_point(projection, earlier));
      }
    } else {
      picture.unpositioned.push_back(shown.name);
    }
    picture.marks.push_back(std::move(shown));
  }

  auto position_of = [&](const std::shared_ptr<TracTracMark>& mark) -> std::optional<geo::LatLon> {
    const auto found = positions.find(mark->uuid);
    return found == positions.end() ? std::nullopt : std::optional<geo::LatLon>(found->second);
  };

  // Each control point's one point: a line's middle, or its one mark, or the one end of a line
  // whose other end has no position yet.
  const std::vector<ControlPoint> cps = control_points_of(*tables);
  std::vector<std::optional<geo::LatLon>> points;
  std::optional<QRectF> bounds;
  auto extend = [&bounds, &projection](geo::LatLon at) {
    const QPointF p = scene_point(projection, at);
    if (!bounds) {
      bounds = QRectF(p, QSizeF(0, 0));
      return;
    }
    bounds->setLeft(std::min(bounds->left(), p.x()));
    bounds->setRight(std::max(bounds->right(), p.x()));
    bounds->setTop(std::min(bounds->top(), p.y()));
    bounds->setBottom(std::max(bounds->bottom(), p.y()));
  };
  for (const ControlPoint& cp : cps) {
    std::vector<geo::LatLon> ends;
    for (const auto& mark : cp.marks) {
      if (auto at = position_of(mark)) {
        ends.push_back(*at);
        extend(*at);
      }
    }
    const bool line = cp.marks.size() >= 2;
    const auto a = position_of(cp.marks[0]);
    const auto b = line ? position_of(cp.marks[1]) : std::nullopt;
    if (a && b)
      points.push_back(geo::midpoint(*a, *b));
    else if (!ends.empty())
      points.push_back(ends.front());
    else
      points.push_back(std::nullopt);
  }
  if (cps.empty()) {
    for (const auto& [uuid, at] : positions) extend(at);
  }
  picture.course_bounds = bounds;

  // Lines: each control point of two ends once, the first and the last of the course named.
  std::vector<std::string> drawn;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const ControlPoint& cp = cps[i];
    if (cp.marks.size() < 2) continue;
    if (std::find(drawn.begin(), drawn.end(), cp.id) != drawn.end()) continue;
    drawn.push_back(cp.id);
    const auto a = position_of(cp.marks[0]);
    const auto b = position_of(cp.marks[1]);
    if (!a || !b) continue;
    const bool first = i == 0;
    const bool last = cps.back().id == cp.id && cps.size() > 1;
    set_label_sides(picture, cp.marks[0]->uuid, cp.marks[1]->uuid, scene_point(projection, *a),
                    scene_point(projection, *b));
    MapLine shown;
    shown.kind = first && last ? LineKind::start_finish
                 : first       ? LineKind::start
                 : last        ? LineKind::finish
                               : LineKind::gate;
    shown.a = scene_point(projection, *a);
    shown.b = scene_point(projection, *b);
    shown.geometry = geo::line_between(*a, *b);
    const QString figures = metres_text(shown.geometry.length_m) + QStringLiteral(", ") +
                            bearing_text(shown.geometry.bearing_deg);
    if (shown.kind != LineKind::gate) shown.label = line_name(shown.kind) + QLatin1Char(' ') + figures;
    shown.description = line_name(shown.kind) + QStringLiteral(" (") + cp.name + QStringLiteral("): ") +
                        map_name(cp.marks[0]->display_name) + QStringLiteral(" \u2192 ") +
                        map_name(cp.marks[1]->display_name) + QStringLiteral(", ") + figures;
    picture.lines.push_back(std::move(shown));
  }

  // Legs between consecutive control points that both have a point.
  std::map<std::pair<std::string, std::string>, int> lanes;
  auto lane_key = [](const std::string& a, const std::string& b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  };
  for (std::size_t i = 0; i + 1 < cps.size(); ++i) {
    if (points[i] && points[i + 1]) ++lanes[lane_key(cps[i].id, cps[i + 1].id)];
  }
  std::map<std::pair<std::string, std::string>, int> used;
  for (std::size_t i = 0; i + 1 < cps.size(); ++i) {
    if (!points[i] || !points[i + 1]) continue;
    MapLeg leg;
    leg.number = static_cast<int>(i) + 1;
    leg.from = scene_point(projection, *points[i]);
    leg.to = scene_point(projection, *points[i + 1]);
    leg.geometry = geo::line_between(*points[i], *points[i + 1]);
    const auto key = lane_key(cps[i].id, cps[i + 1].id);
    leg.lanes = lanes[key];
    leg.lane = used[key]++;
    leg.description = QStringLiteral("Leg %1: ").arg(leg.number) + cps[i].name + QStringLiteral(" \u2192 ") +
                      cps[i + 1].name + QStringLiteral(", ") +
                      QString::fromStdString(distance_text(leg.geometry.length_m)) + QStringLiteral(", ") +
                      bearing_text(leg.geometry.bearing_deg);
    picture.legs.push_back(std::move(leg));
  }
  return picture;
}

}  // namespace quaymark
