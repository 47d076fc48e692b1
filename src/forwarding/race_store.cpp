#include "forwarding/race_store.hpp"

#include <algorithm>
#include <utility>

#include "tractrac/document/json_util.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

// Fills the course, course-id set and control points of `tables` for its selected class.
void rebuild_course(RaceTables& tables) {
  std::vector<json::value> cps;
  if (tables.race_data) cps = route_control_points(*tables.race_data, tables.selected_class_id);
  auto ids = std::make_shared<MarkIdSet>();
  auto route = std::make_shared<std::vector<RouteMark>>();
  tables.missing_control_points.clear();
  tables.course = std::make_shared<const MarkList>(build_course(
      cps, *tables.mapitem_index, *tables.marks, *ids, &tables.missing_control_points, route.get()));
  tables.route = std::move(route);
  tables.course_uuids = std::move(ids);
  tables.control_points = std::make_shared<const std::vector<json::value>>(std::move(cps));
}

}  // namespace

std::shared_ptr<RaceTables> RaceStore::read_race(const RaceDocument& document,
                                                 const std::string& race_json_url) {
  if (!document.is_object()) throw FetchError("The race document is not a JSON object.");
  auto next = std::make_shared<RaceTables>();
  next->race_json_url = race_json_url;
  RaceReading reading = read_race_document(document, race_json_url);
  next->race_data = std::move(reading.kept);
  next->race_name = race_name_of(*next->race_data);
  next->marks = std::make_shared<const MarkMap>(std::move(reading.marks));
  next->duplicate_marks = std::move(reading.duplicate_marks);
  next->boats = reading.boats;
  next->classes = std::make_shared<const ClassMap>(std::move(reading.classes));
  next->is_historical = reading.is_historical;
  next->mapitem_index = std::make_shared<const MapItemIndex>(std::move(reading.mapitem_index));
  return next;
}

LoadCounts RaceStore::publish_race(std::shared_ptr<RaceTables> next,
                                   std::shared_ptr<const PositionTable> positions) {
  LoadCounts counts;
  for (const auto& entry : *next->marks) {
    const TracTracMark& mark = *entry.second;
    if (mark.is_static && mark.has_position()) ++counts.static_with_position;
    if (!mark.is_static) ++counts.dynamic;
    if (mark.has_position()) ++counts.with_position;
  }
  auto current = snapshot();
  next->generation = current->generation + 1;
  next->selected_class_id = quaymark::select_class(current->selected_class_id, *next->classes);
  rebuild_course(*next);
  std::lock_guard lock(tables_mutex_);
  tables_ = std::move(next);
  positions_ = std::move(positions);
  return counts;
}

bool RaceStore::select_class(std::optional<std::string> class_id) {
  auto current = snapshot();
  if (current->selected_class_id == class_id) return false;
  auto next = std::make_shared<RaceTables>(*current);
  next->selected_class_id = std::move(class_id);
  if (next->race_data) rebuild_course(*next);
  publish(std::move(next));
  return true;
}

std::shared_ptr<const RaceTables> RaceStore::take_course_change(
    const std::shared_ptr<const RaceTables>& fresh) {
  auto current = snapshot();
  auto next = std::make_shared<RaceTables>(*current);
  // Known marks keep their records, positions and numbers; only new ones join at the end.
  auto marks = std::make_shared<MarkMap>(*current->marks);
  for (const auto& entry : *fresh->marks) {
    if (!marks->contains(entry.first)) marks->put(entry.first, entry.second);
  }
  next->marks = std::move(marks);
  next->mapitem_index = fresh->mapitem_index;
  next->race_data = fresh->race_data;
  rebuild_course(*next);
  publish(next);
  return next;
}

std::shared_ptr<const RaceTables> RaceStore::snapshot() const {
  std::lock_guard lock(tables_mutex_);
  return tables_;
}

void RaceStore::publish(std::shared_ptr<const RaceTables> next) {
  std::lock_guard lock(tables_mutex_);
  tables_ = std::move(next);
}

std::vector<std::string> RaceStore::course_control_points() const {
  auto tables = snapshot();
  std::vector<std::string> out;
  out.reserve(tables->control_points->size());
  for (const auto& cp : *tables->control_points) out.push_back(as_text(&cp));
  return out;
}

MarkList RaceStore::marks_list() const {
  return sorted_marks(*marks());
}

MarkList RaceStore::sorted_marks(const MarkMap& marks) {
  MarkList list;
  list.reserve(marks.size());
  for (const auto& entry : marks) list.push_back(entry.second);
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a->parent_name != b->parent_name) return a->parent_name < b->parent_name;
    return a->display_name < b->display_name;
  });
  return list;
}

void RaceStore::publish_positions(std::shared_ptr<const PositionTable> positions) {
  std::lock_guard lock(tables_mutex_);
  positions_ = std::move(positions);
}

std::shared_ptr<const PositionTable> RaceStore::positions() const {
  std::lock_guard lock(tables_mutex_);
  return positions_;
}

MarkPosition RaceStore::position_of(const TracTracMark& mark) const {
  return position_in(*positions(), mark);
}

MarkPosition RaceStore::position_in(const PositionTable& positions, const TracTracMark& mark) {
  if (const MarkPosition* live = positions.find(mark.uuid)) return *live;
  return MarkPosition{mark.lat, mark.lon, std::nullopt};
}

}  // namespace quaymark
