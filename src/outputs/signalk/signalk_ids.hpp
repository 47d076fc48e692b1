// Stable resource ids: a Signal K server keys waypoints and routes by a version-4-shaped UUID, and
// a push that writes the same mark again must land on the same resource.
#pragma once

#include <string>
#include <string_view>

namespace quaymark::signalk {

// A lower-case "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" (y in 8..b) drawn from the SHA-256 of both
// parts, so the same pair always gives the same id and different pairs practically never meet.
std::string stable_uuid(std::string_view scope, std::string_view item);

// The waypoint of the mark `mark_id` in the race `race_key` (its document's link).
std::string waypoint_id(std::string_view race_key, std::string_view mark_id);
// The route of the course `course_name` ("TT", "TTChange1") in the race `race_key`.
std::string route_id(std::string_view race_key, std::string_view course_name);

// The waypoint of a start or finish line's end, by its role ("startBoat", "finishPin"): the same
// resource whichever marks the line has, so the racing displays always find it.
std::string line_end_id(std::string_view race_key, std::string_view role);

// Whether `text` has the shape of a UUID that the server takes as an id.
bool is_uuid(std::string_view text);

}  // namespace quaymark::signalk
