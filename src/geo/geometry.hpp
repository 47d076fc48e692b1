// Geometry of a course at sea: great-circle distance and bearing, the length and bearing of a line
// between two marks, a local flat projection around the course, and positions written in degrees
// and decimal minutes. Pure functions, no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quaymark::geo {

// The mean radius of the Earth (IUGG), in metres: a sphere is close enough at course scale
// (within 0.5 % of the ellipsoid anywhere).
inline constexpr double EARTH_RADIUS_M = 6371008.8;
inline constexpr double METRES_PER_NAUTICAL_MILE = 1852.0;

struct LatLon {
  double lat = 0.0;  // degrees, north positive
  double lon = 0.0;  // degrees, east positive
};

// Great-circle distance in metres (haversine, stable for short and antipodal distances alike).
double distance_m(LatLon from, LatLon to);

// Initial bearing from `from` towards `to` along the great circle, degrees true in [0, 360);
// 0 for the same point.
double initial_bearing_deg(LatLon from, LatLon to);

// The point halfway along the great circle from `a` to `b`.
LatLon midpoint(LatLon a, LatLon b);

// A line between two ends (a start or finish line, a gate) or a leg between two control points:
// its length and its bearing from the first end to the second.
struct LineGeometry {
  double length_m = 0.0;
  double bearing_deg = 0.0;
};
LineGeometry line_between(LatLon from, LatLon to);

// East and north of the projection's origin, in metres.
struct LocalPoint {
  double east_m = 0.0;
  double north_m = 0.0;
};

// Equirectangular projection around an origin, longitudes scaled by the cosine of a reference
// latitude: distances within a course of a few miles come out within a fraction of a percent.
// Longitudes are taken the short way round, so a course across the antimeridian stays whole.
class LocalProjection {
 public:
  LocalProjection() = default;
  LocalProjection(LatLon origin, double reference_lat);

  // Origin at the middle of the points, scaled by the cosine of their mean latitude; the origin
  // (0, 0) for no points.
  static LocalProjection around(const std::vector<LatLon>& points);

  LocalPoint project(LatLon position) const;
  LatLon unproject(LocalPoint point) const;

  LatLon origin() const { return origin_; }
  double scale() const { return cos_lat_; }

 private:
  LatLon origin_{};
  double cos_lat_ = 1.0;
};

// Longitude difference `to - from` in degrees, the short way round: in [-180, 180).
double longitude_difference(double from, double to);

// "50°30.123′N" and "004°15.000′W": whole degrees, minutes with three decimals (rounded, a carry
// into the degrees when they round to 60), the hemisphere letter; longitude degrees in three
// digits. Empty for a value off the globe.
std::string latitude_dm(double lat);
std::string longitude_dm(double lon);

}  // namespace quaymark::geo
