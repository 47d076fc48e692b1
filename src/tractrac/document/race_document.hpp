// The race document: from a pasted link to the document, and the marks, boats and classes in it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "tractrac/document/ordered_map.hpp"

namespace quaymark {

inline constexpr std::string_view BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";
inline constexpr std::string_view VIEWER_ORIGIN = "https://live.tractrac.com";

// One physical mark. Position fields (lat, lon, last_update, last_ts_ms and the last_sent_*
// fields) are guarded by the owning session's position lock once the record is shared.
struct TracTracMark {
  std::string uuid;
  std::string display_name;
  std::string parent_name;
  bool is_static = false;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> last_update;
  std::optional<std::uint64_t> last_ts_ms;
  std::optional<double> last_sent_lat;
  std::optional<double> last_sent_lon;
  std::optional<double> last_sent_time;

  bool has_position() const { return lat.has_value() && lon.has_value(); }
};

struct TracTracBoat {
  std::string uuid;
};

using MarkMap = InsertionOrderedMap<std::shared_ptr<TracTracMark>>;
using BoatMap = InsertionOrderedMap<TracTracBoat>;
using ClassMap = InsertionOrderedMap<std::string>;  // class id -> class name

// A download or parse failure; what() is the readable text shown after the caller's prefix.
class FetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The document link in a pasted viewer link or document link, or nothing.
std::optional<std::string> parse_tractrac_url(std::string_view url);

// Downloads and parses the race document. Throws FetchError with a readable text (see
// http_get for failures below HTTP). `timeout` bounds the connection set-up and each wait for data,
// in seconds, not the whole download. A top level that is not an object is returned as it is.
boost::json::value fetch_race_json(const std::string& race_json_url, double timeout = 10.0);

// Parses a downloaded body: strict UTF-8, then JSON. Throws FetchError.
// The value and the copies made from it share one memory arena (copying on several threads at once
// is safe); it is freed when the last of them goes. Parts that are removed are not given back
// before then, so the document is replaced whole rather than edited.
boost::json::value parse_race_json(std::string_view body);

// The faster forms of the two above, for a document that is kept whole: the value and all its
// parts live in memory owned by the returned pointer and are freed at once with its last copy.
// Copies of the value or of its parts use that memory too and are readable only while the pointer
// lives; to keep a part longer, copy it onto a storage of its own (boost::json::value(part, {})).
std::shared_ptr<const boost::json::value> fetch_race_document(const std::string& race_json_url,
                                                              double timeout = 10.0);
std::shared_ptr<const boost::json::value> parse_race_document(std::string_view body);

MarkMap extract_marks(const boost::json::value& race_data);
BoatMap extract_boats(const boost::json::value& race_data);
ClassMap extract_classes(const boost::json::value& race_data);
bool is_historical_race(const boost::json::value& race_data, std::string_view race_json_url = {});

}  // namespace quaymark
