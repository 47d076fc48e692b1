// The race's marks as a GPX 1.1 waypoint document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quaymark {

// One mark with a position, as the export writes it.
struct GpxWaypoint {
  std::string name;  // UTF-8
  double lat;
  double lon;
  bool is_static;
};

// CR LF on Windows, LF elsewhere.
std::string_view native_line_end();

// The whole file: the XML declaration, then one `wpt` per mark in the order given, each line
// ended by `line_end` except the last. Characters that XML 1.0 cannot carry are left out of the
// names, so that every GPX reader can open the file. A longitude of 180 (or one that rounds to it
// at the 8 decimals written) is written as -180, as the GPX 1.1 schema wants.
std::string build_gpx_document(const std::vector<GpxWaypoint>& marks, std::string_view line_end);

}  // namespace quaymark
