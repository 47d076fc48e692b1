// The race document: from a pasted link to the document, and the marks, boats and classes in it.
// This header declares what the pieces share and brings in each of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tractrac/document/map_item_index.hpp"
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
using MarkIdSet = std::unordered_set<std::string>;

// A download or parse failure; what() is the readable text shown after the caller's prefix.
class FetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quaymark

// After the declarations above, which the readers' header needs in turn.
#include "tractrac/document/document_parse.hpp"
#include "tractrac/document/download.hpp"
#include "tractrac/document/link_rule.hpp"
#include "tractrac/document/readers.hpp"
