// Which marks of a course are its start and finish lines, as the Signal K output publishes them
// for racing displays: the ends by the names those read (startBoat, startPin, finishBoat,
// finishPin). Pure, no state.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "forwarding/mark_sink.hpp"

namespace quaymark::signalk {

// A line's two ends: `boat` to starboard as the line is sailed through, `pin` to port.
struct LineEnds {
  SinkMark boat;
  SinkMark pin;
};

// The route's first two marks when they are the two ends of its first control point (`rounding`,
// as SinkCourse::rounding gives it). Without roundings, when they are two marks that lie less
// than half as far apart as the second lies from the next mark of the route (a line is short
// beside a leg). Facing that next mark from the line's middle, the end on the right is the boat;
// with no next mark, the first.
std::optional<LineEnds> start_line(const std::vector<SinkMark>& route,
                                   const std::vector<std::size_t>& rounding = {});
// The route's last two marks likewise, seen from the mark before them, of a route of three
// marks or more.
std::optional<LineEnds> finish_line(const std::vector<SinkMark>& route,
                                    const std::vector<std::size_t>& rounding = {});

}  // namespace quaymark::signalk
