// The readers of a race document: its marks, boats and classes, and whether the race is archived.
#pragma once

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
// receives each id that a later positioned item took over.
MarkMap extract_marks(const boost::json::value& race_data, std::vector<DuplicateMark>* duplicates = nullptr);
// The load's lines on shared ids: a few by name, then how many more.
std::vector<std::string> duplicate_mark_texts(const std::vector<DuplicateMark>& duplicates);

BoatMap extract_boats(const boost::json::value& race_data);
ClassMap extract_classes(const boost::json::value& race_data);
bool is_historical_race(const boost::json::value& race_data, std::string_view race_json_url = {});

}  // namespace quaymark
