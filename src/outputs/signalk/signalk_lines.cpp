#include "outputs/signalk/signalk_lines.hpp"

#include <iterator>

#include "geo/geometry.hpp"

namespace quaymark::signalk {

namespace {

geo::LatLon at(const SinkMark& mark) {
  return {mark.lat, mark.lon};
}

// The two marks from `first` on (in the order `first`, `second` point), seen from `beyond`: the
// next mark when sailing towards it, the one before when coming from it.
// `paired`: known to be the two ends of one control point (none: not known, judged by distance).
template <typename Iterator>
std::optional<LineEnds> line(Iterator first, Iterator end, bool towards, std::optional<bool> paired) {
  if (std::distance(first, end) < 2) return std::nullopt;
  if (paired && !*paired) return std::nullopt;
  const SinkMark& a = *first;
  const SinkMark& b = *std::next(first);
  if (a.mark_id == b.mark_id) return std::nullopt;
  const SinkMark* beyond = nullptr;
  for (auto it = std::next(first, 2); it != end; ++it) {
    if (it->mark_id != a.mark_id && it->mark_id != b.mark_id) {
      beyond = &*it;
      break;
    }
  }
  // No other mark to tell the way by: the first in route order is the boat.
  if (beyond == nullptr) return towards ? LineEnds{a, b} : LineEnds{b, a};
  if (!paired && 2.0 * geo::distance_m(at(a), at(b)) >= geo::distance_m(at(b), at(*beyond)))
    return std::nullopt;
  const geo::LocalProjection flat = geo::LocalProjection::around({at(a), at(b), at(*beyond)});
  const geo::LocalPoint pa = flat.project(at(a));
  const geo::LocalPoint pb = flat.project(at(b));
  const geo::LocalPoint pn = flat.project(at(*beyond));
  const double mid_east = (pa.east_m + pb.east_m) / 2.0;
  const double mid_north = (pa.north_m + pb.north_m) / 2.0;
  // The way the line is sailed through: towards the next mark, or away from the one before.
  double heading_east = pn.east_m - mid_east;
  double heading_north = pn.north_m - mid_north;
  if (!towards) {
    heading_east = -heading_east;
    heading_north = -heading_north;
  }
  // Negative: `a` lies to the right of that heading.
  const double cross = heading_east * (pa.north_m - mid_north) - heading_north * (pa.east_m - mid_east);
  return cross < 0.0 ? LineEnds{a, b} : LineEnds{b, a};
}

}  // namespace

std::optional<LineEnds> start_line(const std::vector<SinkMark>& route,
                                   const std::vector<std::size_t>& rounding) {
  const SinkCourse course{{}, PushKind::course, route, rounding};
  return line(route.begin(), route.end(), true, course.two_ends_at(0));
}

std::optional<LineEnds> finish_line(const std::vector<SinkMark>& route,
                                    const std::vector<std::size_t>& rounding) {
  if (route.size() < 3) return std::nullopt;
  const SinkCourse course{{}, PushKind::course, route, rounding};
  return line(route.rbegin(), route.rend(), false, course.two_ends_at(route.size() - 2));
}

}  // namespace quaymark::signalk
