// The competitors of a race document, read in one walk for the boats and the routes of the classes.
#pragma once

#include <cstddef>

#include <boost/json.hpp>

#include "tractrac/document/document_tree.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {

// The boats of "competitors" (the distinct uuids, counted into `boat_count` or stored into `boats`)
// and, when `class_routes` is given, the first route-carrying competitor of each class (the
// "classId" and "routeUUID" that route_uuid_for_class reads).
void read_competitors(const tree::Found& competitors, std::size_t* boat_count, BoatMap* boats,
                      boost::json::array* class_routes);

}  // namespace quaymark
