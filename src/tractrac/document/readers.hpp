// The readers of a race document: its marks, boats and classes, and whether the race is archived.
#pragma once

#include <string_view>

#include <boost/json.hpp>

#include "tractrac/document/race_document.hpp"

namespace quaymark {

MarkMap extract_marks(const boost::json::value& race_data);
BoatMap extract_boats(const boost::json::value& race_data);
ClassMap extract_classes(const boost::json::value& race_data);
bool is_historical_race(const boost::json::value& race_data, std::string_view race_json_url = {});

}  // namespace quaymark
