// Saving the race's marks as a GPX 1.1 waypoint file.
#pragma once

#include <vector>

#include <QString>

#include "outputs/gpx/gpx_document.hpp"

class QWidget;

namespace quaymark {

class UserPrompts;

// Where the file dialog opens: the folder of the last export (empty: the dialog's own choice) and
// the race whose name suggests the file name.
struct GpxExportPlace {
  QString folder;
  QString race_name;
};

// A file name for the race's export: the name with what no file system takes (/ \ : * ? " < > |
// and control characters) as "_", cut to 80 characters, ".gpx" added; "marks.gpx" without a name.
QString suggested_gpx_file_name(const QString& race_name);

// The Export GPX action: asks for a file, writes the marks and tells the user how it went. An
// empty list only warns and opens no dialog. Gives the folder of a file written, to be offered
// next time; empty when nothing was written.
QString export_marks_gpx(QWidget* parent, const std::vector<GpxWaypoint>& marks, UserPrompts& prompts,
                         const GpxExportPlace& place = {});

}  // namespace quaymark
