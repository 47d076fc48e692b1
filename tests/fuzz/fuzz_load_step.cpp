// What loading a race reads from one document, on arbitrary text: every reader of the load on the
// same parsed value, as the session runs them after the download.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "fuzz/fuzz_checks.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/feed/live_servers.hpp"

namespace {

using quaymark::fuzz::require;

constexpr std::string_view LINK = "https://em.example.org/events/e/race.json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  boost::json::value doc;
  try {
    doc = quaymark::parse_race_json(text);
  } catch (const quaymark::FetchError&) {
    return 0;
  }
  // The readers share the document's arena with its copies, as the session's tables do.
  const boost::json::value copy = doc;

  const quaymark::MarkMap marks = quaymark::extract_marks(doc);
  const quaymark::BoatMap boats = quaymark::extract_boats(doc);
  const quaymark::ClassMap classes = quaymark::extract_classes(doc);
  const bool historical = quaymark::is_historical_race(doc, LINK);
  const std::vector<std::string> servers = quaymark::get_dataservers(doc, 1700000000000ULL);
  require(std::set<std::string>(servers.begin(), servers.end()).size() == servers.size(),
          "the server list never repeats");

  // Reading the copy gives the same race: the readers keep no state and change nothing.
  const quaymark::MarkMap marks_again = quaymark::extract_marks(copy);
  require(marks_again.size() == marks.size(), "the same marks from a copy");
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const auto& a = *marks.entries()[i].second;
    const auto& b = *marks_again.entries()[i].second;
    require(a.uuid == b.uuid && a.display_name == b.display_name && a.parent_name == b.parent_name &&
                a.is_static == b.is_static && a.lat == b.lat && a.lon == b.lon,
            "the same mark from a copy");
  }
  require(quaymark::extract_boats(copy).size() == boats.size(), "the same boats from a copy");
  require(quaymark::extract_classes(copy).entries() == classes.entries(), "the same classes from a copy");
  require(quaymark::is_historical_race(copy, LINK) == historical, "the same archive flag from a copy");
  require(quaymark::get_dataservers(copy, 1700000000000ULL) == servers, "the same servers from a copy");
  // Compared as text: Boost.JSON 1.81 reads 0e400 as NaN, which equals nothing, not even itself.
  require(boost::json::serialize(doc) == boost::json::serialize(copy), "reading changes nothing");
  return 0;
}
