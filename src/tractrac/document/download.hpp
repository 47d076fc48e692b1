// Downloading the race document the way the viewer asks for it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/json.hpp>

#include "tractrac/document/document_parse.hpp"
#include "tractrac/document/http_client.hpp"

namespace quaymark {

// The bounds of one download of the race document.
struct DownloadLimits {
  double timeout_s = 10.0;  // connection set-up and each wait for data
  std::size_t max_bytes = DEFAULT_MAX_BODY_BYTES;
  double deadline_s = DEFAULT_DEADLINE_S;  // the whole download
};

// Downloads the race document's body, unparsed. Throws FetchError with a readable text (see
// http_get for failures below HTTP and for the limits).
std::string download_race_body(const std::string& race_json_url, const DownloadLimits& limits);

// Downloads and parses the race document for the readers. Throws FetchError with a readable text
// (see http_get for failures below HTTP and for the limits). A top level that is not an object is
// returned as it is.
RaceDocument download_race_document(const std::string& race_json_url, const DownloadLimits& limits);

// The same as a Boost.JSON value (parse_race_json).
boost::json::value fetch_race_json(const std::string& race_json_url, const DownloadLimits& limits);
// The same with the default limits; `timeout` bounds the connection set-up and each wait for data,
// in seconds, not the whole download.
boost::json::value fetch_race_json(const std::string& race_json_url, double timeout = 10.0);

// The same for a document that is kept whole, parsed as parse_race_document does.
std::shared_ptr<const boost::json::value> fetch_race_document(const std::string& race_json_url,
                                                              const DownloadLimits& limits);
std::shared_ptr<const boost::json::value> fetch_race_document(const std::string& race_json_url,
                                                              double timeout = 10.0);

}  // namespace quaymark
