// The readers of a race document: its marks, boats and classes, and whether the race is archived.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "tractrac/document/race_document.hpp"

namespace quaymark {

// Two positioned items with one id: the feed cannot tell them apart, so the later is kept.
struct DuplicateMark {
  std::string uuid;
  std::string dropped_name;
  std::string kept_name;
};

// The marks of every map item. A position off the globe counts as none. `duplicates`, when given,
// receives each id that a later positioned item took over. The records of one call share one
// allocation; each pointer of the map keeps all of them.
MarkMap extract_marks(const RaceDocument& race_data, std::vector<DuplicateMark>* duplicates = nullptr);
// The load's lines on shared ids: a few by name, then how many more.
std::vector<std::string> duplicate_mark_texts(const std::vector<DuplicateMark>& duplicates);

BoatMap extract_boats(const RaceDocument& race_data);
// The size of extract_boats' map, without copying a uuid.
std::size_t count_boats(const RaceDocument& race_data);
ClassMap extract_classes(const RaceDocument& race_data);
bool is_historical_race(const RaceDocument& race_data, std::string_view race_json_url = {});

// The readers on a Boost.JSON value (a tree that a tool or a test built or edited), read through its
// text as a downloaded document is.
MarkMap extract_marks(const boost::json::value& race_data, std::vector<DuplicateMark>* duplicates = nullptr);
BoatMap extract_boats(const boost::json::value& race_data);
ClassMap extract_classes(const boost::json::value& race_data);
bool is_historical_race(const boost::json::value& race_data, std::string_view race_json_url = {});

// Everything a load reads from a document, each part of the document walked once: the same as
// kept_race_data, extract_marks, count_boats, extract_classes, is_historical_race and
// build_mapitem_index (course_reader.hpp) give one by one.
struct RaceReading {
  std::shared_ptr<const boost::json::value> kept;
  MarkMap marks;
  std::vector<DuplicateMark> duplicate_marks;
  std::size_t boats = 0;
  ClassMap classes;
  bool is_historical = false;
  MapItemIndex mapitem_index;
};
RaceReading read_race_document(const RaceDocument& race_data, std::string_view race_json_url);

// What of the document the forwarder reads after the load, as a value of its own: "raceName",
// "eventName", "parameters", "eventType", "dataservers", "routes" and "raceDefaultRouteUUID" as they
// stand, and for the routes of the classes, of "competitors" the "classId" and "routeUUID" of the
// first competitor of each class that carries a filled "routeUUID" (which is all route_uuid_for_class
// reads). A document that is not an object gives an empty object.
std::shared_ptr<const boost::json::value> kept_race_data(const RaceDocument& race_data);

}  // namespace quaymark
