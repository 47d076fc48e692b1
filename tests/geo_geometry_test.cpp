// The course geometry against known figures: geodesic distances and azimuths on the WGS84
// ellipsoid (the spherical figures must come within 0.5 % and 0.2°), lines and legs, the local
// projection at course scale and across the antimeridian, and positions in degrees and minutes.
#include "geo/geometry.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quaymark::geo {
namespace {

// Feeds table rows and hand-picked points to the geometry functions and compares the results
// within stated tolerances. The first test runs each KNOWN row through distance_m and
// initial_bearing_deg, then requires line_between to agree with both; the later ones take compass
// bearings, midpoints, LocalProjection and the degree-and-minute text in turn. Where two numbers
// can stand for one direction or meridian, the difference is folded or the sign dropped before
// comparing. KNOWN is the one piece of shared data and is constant, so the tests can run in any
// order.
struct KnownPair {
  const char* what;
  LatLon from;
  LatLon to;
  double metres;       // geodesic distance on WGS84
  double bearing_deg;  // geodesic azimuth at `from`
};

// Figures of the WGS84 geodesic: JFK to LHR is GeographicLib's own example (5551.759 km,
// azimuth 51.199°); the others were worked out with Vincenty's inverse formula to a millimetre.
const std::vector<KnownPair> KNOWN = {
    {"JFK to LHR across the Atlantic", {40.6, -73.8}, {51.6, -0.5}, 5551759.4, 51.199},
    {"Nashville to Los Angeles", {36.12, -86.67}, {33.94, -118.40}, 2892777.0, 274.616},
    {"Sydney to Auckland, southern hemisphere, eastward",
     {-33.8688, 151.2093},
     {-36.8485, 174.7633},
     2160508.8,
     105.537},
    {"equator to pole: the meridian quadrant", {0.0, 0.0}, {90.0, 0.0}, 10001965.7, 0.0},
    {"one minute of latitude at 50°N is a nautical mile", {50.0, 0.0}, {50.0 + 1.0 / 60.0, 0.0}, 1853.8, 0.0},
    {"one degree along the equator across the antimeridian", {0.0, 179.5}, {0.0, -179.5}, 111319.5, 90.0},
    {"a beat of 2.7 miles off Oslo", {59.9071, 10.7012}, {59.9512, 10.7233}, 5066.3, 14.109},
    {"a 1 km leg in the Solent, south-east", {50.7667, -1.3000}, {50.7600, -1.2900}, 1026.3, 136.567},
    {"due west along 60°S", {-60.0, 10.0}, {-60.0, 9.99}, 558.0, 269.996},
};

// The distance tolerance is relative: 0.5 % allows about 2.8 m on the 558 m row and about 27.8 km
// on the Atlantic one.
TEST(GeoGeometry, DistancesAndBearingsMatchKnownFigures) {
  for (const KnownPair& pair : KNOWN) {
    SCOPED_TRACE(pair.what);
    const double metres = distance_m(pair.from, pair.to);
    EXPECT_NEAR(metres, pair.metres, pair.metres * 0.005);
    EXPECT_NEAR(distance_m(pair.to, pair.from), metres, 1e-6 * metres) << "the same both ways";
    // The remainder folds the difference into -180 to 180, so 359.95 against an expected 0 counts
    // as -0.05 and passes.
    const double off = std::remainder(initial_bearing_deg(pair.from, pair.to) - pair.bearing_deg, 360.0);
    EXPECT_NEAR(off, 0.0, 0.2);
    const LineGeometry line = line_between(pair.from, pair.to);
    // Compared to within a few units in the last place, so line_between may not use a different
    // formula from the two single functions.
    EXPECT_DOUBLE_EQ(line.length_m, metres);
    EXPECT_DOUBLE_EQ(line.bearing_deg, initial_bearing_deg(pair.from, pair.to));
  }
}

TEST(GeoGeometry, BearingsRoundTheCompass) {
  struct Case {
    const char* what;
    LatLon to;
    double bearing;
  };
  // On the equator a small step of latitude and an equal one of longitude cover the same ground,
  // which makes the diagonals 45° and 315°.
  const LatLon from{0.0, 0.0};
  const std::vector<Case> cases = {
      {"north", {0.01, 0.0}, 0.0},   {"north-east", {0.01, 0.01}, 45.0},
      {"east", {0.0, 0.01}, 90.0},   {"south", {-0.01, 0.0}, 180.0},
      {"west", {0.0, -0.01}, 270.0}, {"north-west", {0.01, -0.01}, 315.0},
      {"the same point", from, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double bearing = initial_bearing_deg(from, c.to);
    // The range is half open: west has to come out as 270 and not -90, and 360 itself is not a
    // valid result.
    EXPECT_GE(bearing, 0.0);
    EXPECT_LT(bearing, 360.0);
    EXPECT_NEAR(bearing, c.bearing, 1e-3);
  }
  // A line read from its other end points the opposite way.
  const LatLon pin{59.9071, 10.7012};
  const LatLon boat{59.9080, 10.7090};
  const double there = initial_bearing_deg(pin, boat);
  const double back = initial_bearing_deg(boat, pin);
  // The two bearings are not exactly 180° apart, because meridians converge: 0.0078° of longitude
  // times the sine of 59.9° is about 0.007°, just inside the 0.01 allowed.
  EXPECT_NEAR(std::remainder(back - there - 180.0, 360.0), 0.0, 0.01);
}

TEST(GeoGeometry, MidpointOfALineAndAcrossTheAntimeridian) {
  const LatLon equator = midpoint({0.0, 0.0}, {0.0, 10.0});
  EXPECT_NEAR(equator.lat, 0.0, 1e-9);
  EXPECT_NEAR(equator.lon, 5.0, 1e-9);
  // A plain average of 179 and -179 would give 0, on the far side of the globe.
  const LatLon across = midpoint({0.0, 179.0}, {0.0, -179.0});
  // Either sign of 180 names the same meridian, so only the size is checked.
  EXPECT_NEAR(std::fabs(across.lon), 180.0, 1e-9);
  const LatLon pin{59.9071, 10.7012};
  const LatLon boat{59.9080, 10.7090};
  const LatLon middle = midpoint(pin, boat);
  EXPECT_NEAR(distance_m(pin, middle), distance_m(middle, boat), 1e-6);
  EXPECT_NEAR(distance_m(pin, middle) * 2.0, distance_m(pin, boat), 1e-6);
}

TEST(GeoGeometry, LocalProjectionKeepsCourseDistances) {
  // A course of a few miles at 60°N, where the longitude scale matters most among sailing waters.
  const std::vector<LatLon> course = {
      {59.9071, 10.7012}, {59.9080, 10.7090}, {59.9512, 10.7233}, {59.9102, 10.7120}, {59.9110, 10.7180}};
  const LocalProjection projection = LocalProjection::around(course);
  // The origin is the middle of the extremes, not the mean of the points: (59.9071 + 59.9512) / 2
  // = 59.92915, while the mean latitude is 59.9175.
  EXPECT_NEAR(projection.origin().lat, (59.9071 + 59.9512) / 2, 1e-9);
  EXPECT_NEAR(projection.origin().lon, (10.7012 + 10.7233) / 2, 1e-9);
  // The longitude scale does use the mean latitude of all five points, cos(59.9175°) or about
  // 0.501.
  EXPECT_NEAR(projection.scale(),
              std::cos((59.9071 + 59.9080 + 59.9512 + 59.9102 + 59.9110) / 5 * std::numbers::pi / 180),
              1e-12);
  for (std::size_t i = 0; i < course.size(); ++i) {
    // Starting at i + 1 takes each pair once, ten in all; the last point has no partner left but
    // still makes the round trip below.
    for (std::size_t j = i + 1; j < course.size(); ++j) {
      const LocalPoint a = projection.project(course[i]);
      const LocalPoint b = projection.project(course[j]);
      const double flat = std::hypot(b.east_m - a.east_m, b.north_m - a.north_m);
      EXPECT_NEAR(flat, distance_m(course[i], course[j]), distance_m(course[i], course[j]) * 0.005)
          << "points " << i << " and " << j;
    }
    // Projecting and unprojecting must return the point to 1e-9°, about a tenth of a millimetre of
    // latitude.
    const LatLon back = projection.unproject(projection.project(course[i]));
    EXPECT_NEAR(back.lat, course[i].lat, 1e-9);
    EXPECT_NEAR(back.lon, course[i].lon, 1e-9);
  }
  // North up, east to the right.
  const LocalPoint windward = projection.project(course[2]);
  const LocalPoint pin = projection.project(course[0]);
  EXPECT_GT(windward.north_m, pin.north_m);
  EXPECT_GT(windward.east_m, pin.east_m);
}

TEST(GeoGeometry, LocalProjectionAcrossTheAntimeridianAndWithoutPoints) {
  const std::vector<LatLon> course = {{-16.8, 179.99}, {-16.8, -179.99}};
  const LocalProjection projection = LocalProjection::around(course);
  EXPECT_NEAR(std::fabs(projection.origin().lon), 180.0, 1e-9);
  const LocalPoint west = projection.project(course[0]);
  const LocalPoint east = projection.project(course[1]);
  // The point at 179.99 lies to the west although its longitude is the larger number.
  EXPECT_LT(west.east_m, east.east_m);
  EXPECT_NEAR(east.east_m - west.east_m, distance_m(course[0], course[1]), 10.0)
      << "about 2 km, not the globe";

  // An empty course has no extremes or mean to work from; it must give an origin of exactly 0, 0
  // and a usable projection.
  const LocalProjection none = LocalProjection::around({});
  EXPECT_EQ(none.origin().lat, 0.0);
  EXPECT_EQ(none.origin().lon, 0.0);
  const LocalPoint origin = none.project({0.0, 0.0});
  EXPECT_EQ(origin.east_m, 0.0);
  EXPECT_EQ(origin.north_m, 0.0);
}

TEST(GeoGeometry, PositionsInDegreesAndDecimalMinutes) {
  struct Case {
    const char* what;
    double value;
    // Picks latitude_dm or longitude_dm below, and with it two or three degree digits and the
    // hemisphere letters.
    bool latitude;
    std::string text;
  };
  // Minutes are the fraction times 60, so 0.86881 gives 52.1286, written 52.129. In the carry row
  // 59.999994 minutes would print as 60.000, so the degree goes up instead. The hemisphere follows
  // the rounded value, and input out of range or not a number gives an empty text.
  const std::vector<Case> cases = {
      {"north", 50.5, true, "50°30.000′N"},
      {"south, minutes rounded", -33.86881, true, "33°52.129′S"},
      {"rounding up to a whole degree carries", 59.9999999, true, "60°00.000′N"},
      {"a hair south of the equator reads as the equator", -0.0000001, true, "00°00.000′N"},
      {"the pole", 90.0, true, "90°00.000′N"},
      {"west, three degree digits", -4.25, false, "004°15.000′W"},
      {"east", 10.7233, false, "010°43.398′E"},
      {"the antimeridian", 180.0, false, "180°00.000′E"},
      {"off the globe", 90.5, true, ""},
      {"not a number", std::nan(""), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.latitude ? latitude_dm(c.value) : longitude_dm(c.value), c.text);
  }
}

}  // namespace
}  // namespace quaymark::geo
