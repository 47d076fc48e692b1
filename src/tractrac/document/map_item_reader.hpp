// The map items of a race document, read in one walk for the marks and the map-item index.
#pragma once

#include <vector>

#include "tractrac/document/document_tree.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/document/readers.hpp"

namespace quaymark {

// The marks (when `marks` is given; `duplicates`, when given, receives each id that a later
// positioned item took over) and the map-item index (when `index` is given) of "mapItems".
void read_map_items(const tree::Found& map_items, MarkMap* marks, std::vector<DuplicateMark>* duplicates,
                    MapItemIndex* index);

}  // namespace quaymark
