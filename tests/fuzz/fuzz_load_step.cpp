// What loading a race reads from one document, on arbitrary text: the load's one pass, as the
// forwarder runs it after the download, against each reader on its own and against the whole
// document as a value: what the forwarder keeps answers every later question as the document would.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "fuzz/fuzz_checks.hpp"
#include "tractrac/document/course_reader.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/feed/live_servers.hpp"

namespace {

using quaymark::fuzz::require;

constexpr std::string_view LINK = "https://em.example.org/events/e/race.json";
constexpr std::uint64_t NOW_MS = 1700000000000ULL;

// The class ids a class switch may ask for: the race's classes and every competitor's class.
std::vector<std::optional<std::string>> class_choices(const boost::json::value& whole,
                                                      const quaymark::ClassMap& classes) {
  std::vector<std::optional<std::string>> choices = {std::nullopt, std::string()};
  for (const auto& entry : classes) choices.emplace_back(entry.first);
  const boost::json::value* competitors = quaymark::member(whole, "competitors");
  auto add = [&](const boost::json::value& competitor) {
    if (competitor.is_object())
      choices.emplace_back(quaymark::as_text(quaymark::member(competitor, "classId")));
  };
  if (competitors != nullptr && competitors->is_object()) {
    for (const auto& entry : competitors->get_object()) add(entry.value());
  } else if (competitors != nullptr && competitors->is_array()) {
    for (const auto& entry : competitors->get_array()) add(entry);
  }
  return choices;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<quaymark::RaceDocument> parsed;
  try {
    parsed.emplace(quaymark::RaceDocument::parse(text));
  } catch (const quaymark::FetchError&) {
    return 0;
  }
  const quaymark::RaceDocument& doc = *parsed;
  // The same document as a value: the same numbers, duplicates as the readers take them.
  const boost::json::value whole = quaymark::parse_race_json(text);

  const quaymark::RaceReading reading = quaymark::read_race_document(doc, LINK);
  const quaymark::MarkMap marks = quaymark::extract_marks(doc);
  require(reading.marks.size() == marks.size(), "the same marks from the one pass");
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const auto& a = *marks.entries()[i].second;
    const auto& b = *reading.marks.entries()[i].second;
    require(a.uuid == b.uuid && a.display_name == b.display_name && a.parent_name == b.parent_name &&
                a.is_static == b.is_static && a.lat == b.lat && a.lon == b.lon,
            "the same mark from the one pass");
  }
  require(reading.boats == quaymark::extract_boats(doc).size(), "the same boats from the one pass");
  require(reading.classes.entries() == quaymark::extract_classes(doc).entries(), "the same classes");
  require(reading.is_historical == quaymark::is_historical_race(doc, LINK), "the same archive flag");
  const quaymark::MapItemIndex index = quaymark::build_mapitem_index(doc);
  require(index.size() == reading.mapitem_index.size(), "the same map items from the one pass");
  for (const auto& [id, ids] : index) {
    const auto found = reading.mapitem_index.find(id);
    require(found != reading.mapitem_index.end() &&
                std::vector<std::string_view>(found->second.begin(), found->second.end()) ==
                    std::vector<std::string_view>(ids.begin(), ids.end()),
            "the same positioned items of a map item");
  }

  // What the forwarder keeps answers as the whole document: servers, name, routes of every class.
  const boost::json::value& kept = *reading.kept;
  const std::vector<std::string> servers = quaymark::get_dataservers(kept, NOW_MS);
  require(std::set<std::string>(servers.begin(), servers.end()).size() == servers.size(),
          "the server list never repeats");
  if (whole.is_object()) {
    require(servers == quaymark::get_dataservers(whole, NOW_MS), "the kept servers are the document's");
    require(quaymark::race_name_of(kept) == quaymark::race_name_of(whole), "the kept name is the document's");
    for (const std::optional<std::string>& class_id : class_choices(whole, reading.classes)) {
      require(
          quaymark::route_uuid_for_class(kept, class_id) == quaymark::route_uuid_for_class(whole, class_id),
          "the kept route of a class is the document's");
      require(
          quaymark::route_control_points(kept, class_id) == quaymark::route_control_points(whole, class_id),
          "the kept control points of a class are the document's");
    }
  }
  return 0;
}
