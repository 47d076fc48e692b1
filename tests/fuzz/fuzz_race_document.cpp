// The race document readers on arbitrary text: parse, then every reader, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/json.hpp>

#include "tractrac/race_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  boost::json::value doc;
  try {
    doc = quaymark::parse_race_json(text);
  } catch (const quaymark::FetchError&) {
    return 0;
  }
  auto marks = quaymark::extract_marks(doc);
  for (const auto& [uuid, mark] : marks) {
    if (uuid.empty() || !mark || mark->uuid != uuid) std::abort();
  }
  (void)quaymark::extract_boats(doc);
  (void)quaymark::extract_classes(doc);
  (void)quaymark::is_historical_race(doc, "https://example.org/race.json");
  return 0;
}
