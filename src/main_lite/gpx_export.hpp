// Saving the race's marks as a GPX 1.1 waypoint file.
#pragma once

#include <vector>

#include "outputs/gpx/gpx_document.hpp"

class QWidget;

namespace quaymark {

class UserPrompts;

// The Export GPX action: asks for a file, writes the marks and tells the user how it went. An
// empty list only warns and opens no dialog.
void export_marks_gpx(QWidget* parent, const std::vector<GpxWaypoint>& marks, UserPrompts& prompts);

}  // namespace quaymark
