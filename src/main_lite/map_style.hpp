// The colours of the course map in each appearance: the sea, the marks, the legs and lines, the
// highlight of a mark that moved, the overlays. Every text on the map reaches a contrast of 4.5
// against the sea it is drawn on (the map test checks it).
#pragma once

#include <QColor>

namespace quaymark {

struct MapColours {
  QColor sea;               // the map's background
  QColor text;              // mark names, the scale bar, the north arrow
  QColor muted;             // marks off the course, their names
  QColor course_mark;       // the symbol of a mark of the course
  QColor leg;               // a leg of the course
  QColor leg_badge;         // the disc of a leg's number
  QColor leg_badge_text;    // the number on it
  QColor line;              // start and finish lines, gates
  QColor line_text;         // a line's length and bearing
  QColor moved;             // the ring, trail and text of a mark that moved
  QColor selected;          // the ring of the selected mark
  QColor label_back;        // behind labels, so that they read over lines
  QColor overlay_back;      // the corner boxes
  QColor table_moved_back;  // a moved mark's row in the marks table
  QColor table_moved_text;  // "moved 152 m" in that row
};

MapColours map_colours(bool dark);

}  // namespace quaymark
