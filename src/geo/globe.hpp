// Positions on the globe: the one rule for what counts as a position at all.
#pragma once

namespace quaymark::geo {

// Latitude −90…90 and longitude −180…180 degrees; NaN and infinities are outside.
inline bool on_globe(double lat, double lon) {
  return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
}

}  // namespace quaymark::geo
