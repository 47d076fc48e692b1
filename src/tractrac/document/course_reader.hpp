// The course in a race document: map items, the route of a class, its control points and marks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json.hpp>

#include "tractrac/document/race_document.hpp"

namespace quaymark {

// One entry per map item with a filled "uuid"; a later item with the same id replaces an earlier.
MapItemIndex build_mapitem_index(const RaceDocument& document);

// The functions below read the document as the forwarder keeps it (kept_race_data).

// The route id of a class: the first competitor of the class that carries a "routeUUID", else
// "raceDefaultRouteUUID", else "".
std::string route_uuid_for_class(const boost::json::value& document,
                                 const std::optional<std::string>& class_id);

// The control points of the class's route as they stand in the document: the route named by the
// class's route id, else the first route; none without routes.
std::vector<boost::json::value> route_control_points(const boost::json::value& document,
                                                     const std::optional<std::string>& class_id);

// The course: each control point's positioned items (or the control point as a mark id), each mark
// of `marks` once, at its first place. `ids` receives the ids of the course; `missing`, when given,
// the text of each control point that names no mark of the race, in course order; `route`, when
// given, the marks in route order with every rounding (laps included), each with the place of its
// control point among those that name a mark.
struct RouteMark {
  std::shared_ptr<TracTracMark> mark;
  std::size_t rounding = 0;
};
std::vector<std::shared_ptr<TracTracMark>> build_course(const std::vector<boost::json::value>& control_points,
                                                        const MapItemIndex& index, const MarkMap& marks,
                                                        MarkIdSet& ids,
                                                        std::vector<std::string>* missing = nullptr,
                                                        std::vector<RouteMark>* route = nullptr);

// What the load says of a course: nothing when every control point was found (or the race has no
// route, and all its marks are sent); else which were not found, or that the course is empty.
std::optional<std::string> course_problem_text(std::size_t control_points,
                                               const std::vector<std::string>& missing);

// "raceName" if filled, else "eventName" if filled, else "TracTrac Race".
std::string race_name_of(const boost::json::value& document);

// The class that a new race selects: `current` when the race has it; else, with more than one
// class, the one whose name sorts first (code points; the earlier of equal names); else none.
std::optional<std::string> select_class(const std::optional<std::string>& current, const ClassMap& classes);

}  // namespace quaymark
