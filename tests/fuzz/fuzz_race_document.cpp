// The race document readers on arbitrary text: parse, then every reader, never a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json.hpp>

#include "fuzz/fuzz_checks.hpp"
#include "tractrac/document/race_document.hpp"

namespace {

using quaymark::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  boost::json::value doc;
  try {
    doc = quaymark::parse_race_json(text);
  } catch (const quaymark::FetchError& error) {
    // The failure text goes to the status line: readable, whatever bytes the body held.
    require(*error.what() != '\0', "a parse failure says why");
    require(quaymark::fuzz::is_valid_utf8(error.what()), "a parse failure text is UTF-8");
    return 0;
  }
  require(quaymark::fuzz::is_valid_utf8(text), "only UTF-8 bodies parse");

  const quaymark::MarkMap marks = quaymark::extract_marks(doc);
  for (const auto& [uuid, mark] : marks) {
    require(!uuid.empty() && mark && mark->uuid == uuid, "a mark is filed under its own non-empty uuid");
    require(!mark->display_name.empty() && !mark->parent_name.empty(), "a mark always has names");
    if (mark->lat) require(std::isfinite(*mark->lat), "a document latitude is a usable number");
    if (mark->lon) require(std::isfinite(*mark->lon), "a document longitude is a usable number");
    require(!mark->last_update && !mark->last_ts_ms && !mark->last_sent_lat && !mark->last_sent_lon &&
                !mark->last_sent_time,
            "a new mark has no live or sent state");
  }

  const quaymark::BoatMap boats = quaymark::extract_boats(doc);
  for (const auto& [uuid, boat] : boats) require(!uuid.empty() && boat.uuid == uuid, "a boat is its uuid");

  const quaymark::ClassMap classes = quaymark::extract_classes(doc);
  for (const auto& [id, name] : classes)
    require(!id.empty() && !name.empty(), "a class has an id and a name");

  // The document link alone decides for an archive host, whatever the document holds.
  require(quaymark::is_historical_race(doc, "https://archive.example.org/race.json"), "an archive link");
  (void)quaymark::is_historical_race(doc, "https://example.org/race.json");
  return 0;
}
