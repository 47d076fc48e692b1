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

// One physical mark as the race document gives it; never edited once the race is published.
struct TracTracMark {
  std::string uuid;
  std::string display_name;
  std::string parent_name;
  bool is_static = false;
  // The document's position; what the feed reports later is the forwarder's live state.
  std::optional<double> lat;
  std::optional<double> lon;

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
