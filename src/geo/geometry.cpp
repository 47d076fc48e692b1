/*
 * Spherical formulas that take and return degrees but compute in radians, plus a flat projection
 * and degree-minute text. The distance, bearing, midpoint and projection code all take longitude
 * differences through longitude_difference, so one wrapping rule decides which way round they go.
 * LocalProjection::around picks an origin and an east-west scale from a set of points; project and
 * unproject then apply that same pair in opposite directions, so a point must be unprojected with
 * the projection that produced it.
 */
#include "geo/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "geo/globe.hpp"

namespace quaymark::geo {

namespace {

constexpr double RAD = std::numbers::pi / 180.0;

// fmod keeps the sign of its first operand, so a negative remainder needs 360 added. 190 gives
// 370, then 10, then -170; -190 gives -10, then 350, then 170. Exactly 180 comes out as -180.
double wrap_longitude(double lon) {
  double wrapped = std::fmod(lon + 180.0, 360.0);
  if (wrapped < 0) wrapped += 360.0;
  return wrapped - 180.0;
}

// Degrees and minutes of a value's magnitude, minutes rounded to thousandths with the carry.
std::string degrees_minutes(double value, int degree_digits, char positive, char negative) {
  const double magnitude = std::fabs(value);
  // Rounding the whole value before splitting it produces the carry: 50.999995 degrees is
  // 3059999.7 thousandths, rounds to 3060000 and reads 51 degrees 00.000, not 50 degrees 60.000.
  long long thousandths = std::llround(magnitude * 60'000.0);
  const long long degrees = thousandths / 60'000;
  thousandths -= degrees * 60'000;
  char text[48];
  // The sign is judged after rounding, so a tiny negative value that prints as zero gets the
  // positive letter.
  std::snprintf(text, sizeof text, "%0*lld\u00B0%02lld.%03lld\u2032%c", degree_digits, degrees,
                thousandths / 1000, thousandths % 1000,
                value < 0 && (degrees != 0 || thousandths != 0) ? negative : positive);
  return text;
}

}  // namespace

double longitude_difference(double from, double to) {
  return wrap_longitude(to - from);
}

double distance_m(LatLon from, LatLon to) {
  const double lat1 = from.lat * RAD;
  const double lat2 = to.lat * RAD;
  const double dlat = lat2 - lat1;
  const double dlon = longitude_difference(from.lon, to.lon) * RAD;
  const double s_lat = std::sin(dlat / 2);
  const double s_lon = std::sin(dlon / 2);
  // Rounding can push the sum just above 1 for nearly antipodal points, and sqrt(1 - h) would then
  // be NaN.
  const double h = std::clamp(s_lat * s_lat + std::cos(lat1) * std::cos(lat2) * s_lon * s_lon, 0.0, 1.0);
  return 2.0 * EARTH_RADIUS_M * std::atan2(std::sqrt(h), std::sqrt(1.0 - h));
}

double initial_bearing_deg(LatLon from, LatLon to) {
  const double lat1 = from.lat * RAD;
  const double lat2 = to.lat * RAD;
  const double dlon = longitude_difference(from.lon, to.lon) * RAD;
  const double y = std::sin(dlon) * std::cos(lat2);
  const double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dlon);
  if (x == 0.0 && y == 0.0) return 0.0;
  double bearing = std::atan2(y, x) / RAD;
  if (bearing < 0) bearing += 360.0;
  // -0.0 and values a rounding step below 360 read as north.
  return bearing >= 360.0 ? 0.0 : bearing;
}

// Adds the two positions as unit vectors, in a frame turned so that `a` lies at longitude 0; the
// direction of the sum is the midpoint. For antipodal points the sum is almost zero, so rounding
// decides the result.
LatLon midpoint(LatLon a, LatLon b) {
  const double lat1 = a.lat * RAD;
  const double lat2 = b.lat * RAD;
  const double dlon = longitude_difference(a.lon, b.lon) * RAD;
  const double bx = std::cos(lat2) * std::cos(dlon);
  const double by = std::cos(lat2) * std::sin(dlon);
  const double lat = std::atan2(std::sin(lat1) + std::sin(lat2), std::hypot(std::cos(lat1) + bx, by));
  const double lon = a.lon * RAD + std::atan2(by, std::cos(lat1) + bx);
  return {lat / RAD, wrap_longitude(lon / RAD)};
}

LineGeometry line_between(LatLon from, LatLon to) {
  return {distance_m(from, to), initial_bearing_deg(from, to)};
}

// unproject divides by this scale, so it must stay clear of zero; at the 89 degree limit it is
// about 0.017.
LocalProjection::LocalProjection(LatLon origin, double reference_lat)
    : origin_(origin), cos_lat_(std::max(std::cos(std::clamp(reference_lat, -89.0, 89.0) * RAD), 1e-6)) {}

LocalProjection LocalProjection::around(const std::vector<LatLon>& points) {
  if (points.empty()) return {};
  // Longitudes unwrapped around the first point, so that a course across the antimeridian has
  // its middle between its ends and not on the far side of the globe.
  const double first = points.front().lon;
  double lat_sum = 0.0;
  double lat_min = points.front().lat;
  double lat_max = lat_min;
  double lon_min = first;
  double lon_max = first;
  for (const LatLon& p : points) {
    lat_sum += p.lat;
    lat_min = std::min(lat_min, p.lat);
    lat_max = std::max(lat_max, p.lat);
    // With a first point at 179, one at -179 becomes 181; the middle is 180, which is wrapped to
    // -180 below.
    const double lon = first + longitude_difference(first, p.lon);
    lon_min = std::min(lon_min, lon);
    lon_max = std::max(lon_max, lon);
  }
  const double mean_lat = lat_sum / static_cast<double>(points.size());
  return {LatLon{(lat_min + lat_max) / 2, wrap_longitude((lon_min + lon_max) / 2)}, mean_lat};
}

LocalPoint LocalProjection::project(LatLon position) const {
  // One minute of latitude gives about 1853 m north; at a scale of 0.5 one minute of longitude
  // gives half that east.
  return {longitude_difference(origin_.lon, position.lon) * RAD * cos_lat_ * EARTH_RADIUS_M,
          (position.lat - origin_.lat) * RAD * EARTH_RADIUS_M};
}

LatLon LocalProjection::unproject(LocalPoint point) const {
  return {origin_.lat + point.north_m / EARTH_RADIUS_M / RAD,
          wrap_longitude(origin_.lon + point.east_m / (EARTH_RADIUS_M * cos_lat_) / RAD)};
}

std::string latitude_dm(double lat) {
  // The zero is a valid filler, so only the latitude is tested.
  if (!on_globe(lat, 0.0)) return {};
  return degrees_minutes(lat, 2, 'N', 'S');
}

std::string longitude_dm(double lon) {
  if (!on_globe(0.0, lon)) return {};
  return degrees_minutes(lon, 3, 'E', 'W');
}

}  // namespace quaymark::geo
