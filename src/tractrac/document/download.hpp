// Downloading the race document the way the viewer asks for it.
#pragma once

#include <memory>
#include <string>

#include <boost/json.hpp>

namespace quaymark {

// Downloads and parses the race document. Throws FetchError with a readable text (see
// http_get for failures below HTTP). `timeout` bounds the connection set-up and each wait for data,
// in seconds, not the whole download. A top level that is not an object is returned as it is.
boost::json::value fetch_race_json(const std::string& race_json_url, double timeout = 10.0);

// The same for a document that is kept whole, parsed as parse_race_document does.
std::shared_ptr<const boost::json::value> fetch_race_document(const std::string& race_json_url,
                                                              double timeout = 10.0);

}  // namespace quaymark
