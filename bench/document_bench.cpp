// Race document throughput: parsing and reading a synthetic document of about 1.5 MB.
//
// Wall times swing with the machine's load; instruction counts do not. One iteration, counted:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*BM_ParseAndReadDocument*'
//     document_bench --benchmark_filter='^BM_ParseAndReadDocument$' --benchmark_min_time=0
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tractrac/document/race_document.hpp"

namespace {

namespace json = boost::json;

std::string id(const char* kind, int n) {
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s-%04x-4b1e-9c3d-%012x", kind, n, n * 7919);
  return buffer.data();
}

// Text and a number; GCC 12 warns falsely about `"text" + std::to_string(n)`.
std::string numbered(std::string text, long long n) {
  text += std::to_string(n);
  return text;
}

// `map_item_count` map items of two positioned items, `competitor_count` competitors with free
// text, one route and a few classes.
std::string regatta_document(int map_item_count, int competitor_count) {
  json::object race;
  race["raceName"] = "Bench Race";
  race["eventName"] = "Bench Event";
  json::array map_items;
  json::array control_points;
  for (int i = 0; i < map_item_count; ++i) {
    json::array positioned;
    for (int j = 0; j < 2; ++j) {
      json::object item;
      item["uuid"] = id("pi", i * 2 + j);
      item["isStatic"] = (i % 3) != 0;
      if (j == 0) {
        item["positions"] = json::array{
            json::object{{"x", 10.5 + i * 0.001}, {"y", 59.9 + i * 0.001}, {"t", 1700000000000 + i}}};
      } else {
        item["lat"] = std::to_string(59.9 + i * 0.001);
        item["lng"] = std::to_string(10.5 + i * 0.001);
      }
      item["description"] = "Positioned item used for the benchmark";
      positioned.push_back(std::move(item));
    }
    json::object map_item;
    map_item["uuid"] = id("mi", i);
    map_item["name"] = i % 2 == 0 ? numbered("Gate ", i) : "";
    map_item["shortName"] = numbered("M", i);
    map_item["type"] = "GATE";
    map_item["positionedItems"] = std::move(positioned);
    map_items.push_back(std::move(map_item));
    if (i % 20 == 0) control_points.emplace_back(id("mi", i));
  }
  race["mapItems"] = std::move(map_items);

  json::object competitors;
  for (int i = 0; i < competitor_count; ++i) {
    json::object competitor;
    competitor["uuid"] = id("co", i);
    competitor["classId"] = id("cl", i % 4);
    competitor["routeUUID"] = id("rt", 0);
    competitor["name"] = numbered("Competitor number ", i);
    competitor["shortName"] = numbered("C", i);
    competitor["nationality"] = "NOR";
    competitor["description"] = numbered("Sail number NOR ", i) +
                                ", skipper and crew of a club boat, racing for the autumn series trophy.";
    competitor["club"] = "Royal Harbour Yacht Club";
    competitor["boatName"] = numbered("Sea Breeze ", i % 97);
    competitor["startTime"] = 1700000000000LL + i;
    competitors[id("key", i)] = std::move(competitor);
  }
  race["competitors"] = std::move(competitors);

  json::array classes;
  for (int i = 0; i < 4; ++i)
    classes.push_back(json::object{{"UUID", id("cl", i)}, {"Name", numbered("Class ", i)}});
  race["classes"] = std::move(classes);
  race["routes"] = json::object{{id("rt", 0), json::object{{"control_points", std::move(control_points)}}}};
  race["raceDefaultRouteUUID"] = id("rt", 0);
  race["dataservers"] =
      json::array{"ws://live.example:8891", json::object{{"uri", "ws://live2.example:8892"}}};
  return json::serialize(race);
}

// 400 map items, 3,000 competitors: the shape and size of a large regatta's document.
const std::string& large_document() {
  static const std::string text = regatta_document(400, 3000);
  return text;
}

// Built before any benchmark runs, so that an instruction count of one iteration holds only the
// work measured.
[[maybe_unused]] const std::string& built_before_main = large_document();

// The load step: the marks, classes, boats and course read from a freshly parsed document.
void read_document(const json::value& race) {
  quaymark::MarkMap marks = quaymark::extract_marks(race);
  quaymark::ClassMap classes = quaymark::extract_classes(race);
  quaymark::BoatMap boats = quaymark::extract_boats(race);
  // The course: the default route's control points, each map item's buoys looked up as marks.
  std::unordered_map<std::string_view, const json::array*> buoys_of;
  for (const json::value& item : race.at("mapItems").as_array()) {
    buoys_of.emplace(item.at("uuid").as_string(), &item.at("positionedItems").as_array());
  }
  std::size_t course = 0;
  const json::value& route = race.at("routes").at(race.at("raceDefaultRouteUUID").as_string());
  for (const json::value& point : route.at("control_points").as_array()) {
    auto found = buoys_of.find(point.as_string());
    if (found == buoys_of.end()) continue;
    for (const json::value& buoy : *found->second)
      course += marks.contains(buoy.at("uuid").as_string()) ? 1 : 0;
  }
  benchmark::DoNotOptimize(marks);
  benchmark::DoNotOptimize(classes);
  benchmark::DoNotOptimize(boats);
  benchmark::DoNotOptimize(course);
}

void count_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(large_document().size()));
}

// The load step as the session runs it: the document held in memory of its own.
void BM_ParseAndReadDocument(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    std::shared_ptr<const json::value> race = quaymark::parse_race_document(text);
    read_document(*race);
  }
  count_bytes(state);
  state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndReadDocument)->Unit(benchmark::kMillisecond);

// The same with the value form, whose copies share the document's memory by reference count.
void BM_ParseAndReadDocumentValue(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    json::value race = quaymark::parse_race_json(text);
    read_document(race);
  }
  count_bytes(state);
}
BENCHMARK(BM_ParseAndReadDocumentValue)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    std::shared_ptr<const json::value> race = quaymark::parse_race_document(text);
    benchmark::DoNotOptimize(race);
  }
  count_bytes(state);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ParseOnlyValue(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    json::value race = quaymark::parse_race_json(text);
    benchmark::DoNotOptimize(race);
  }
  count_bytes(state);
}
BENCHMARK(BM_ParseOnlyValue)->Unit(benchmark::kMillisecond);

// For comparison: Boost.JSON's plain parse on the general heap, without the document arena.
void BM_ParseOnGeneralHeap(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    json::value race = json::parse(text);
    benchmark::DoNotOptimize(race);
  }
  count_bytes(state);
}
BENCHMARK(BM_ParseOnGeneralHeap)->Unit(benchmark::kMillisecond);

void BM_ReadersOnly(benchmark::State& state) {
  const std::shared_ptr<const json::value> race = quaymark::parse_race_document(large_document());
  for (auto _ : state) read_document(*race);
  count_bytes(state);
}
BENCHMARK(BM_ReadersOnly)->Unit(benchmark::kMillisecond);

// --- Memory of one large load ---------------------------------------------------------------
// Linux only: the heap's free memory goes back to the system first, then the resident peak is
// reset through /proc/self/clear_refs and read from /proc/self/status, so that the figures are
// those of the load alone.

// A field of /proc/self/status ("VmHWM", "VmRSS") in bytes; 0 where there is none.
double status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) * 1024.0;
    }
  }
  return 0.0;
}

// The bytes the program holds from the heap: what a system that commits memory as it is reserved
// (Windows) charges, touched or not.
double heap_in_use() {
#ifdef __GLIBC__
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
#else
  return 0.0;
#endif
}

void reset_resident_peak() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A document of about 54 MB, parsed (held form: 0, value form: 1) and read. Counters, in bytes of
// the body: how far the resident peak rose above the memory in use before the load, and how much
// heap memory the parsed and read document holds.
void BM_MemoryOfALargeLoad(benchmark::State& state) {
  static const std::string text = regatta_document(4000, 120'000);
  const bool value_form = state.range(0) == 1;
  double peak_over = 0.0;
  double reserved = 0.0;
  for (auto _ : state) {
    reset_resident_peak();
    const double resident_before = status_bytes("VmRSS");
    const double held_before = heap_in_use();
    if (value_form) {
      json::value race = quaymark::parse_race_json(text);
      read_document(race);
      reserved = heap_in_use() - held_before;
    } else {
      std::shared_ptr<const json::value> race = quaymark::parse_race_document(text);
      read_document(*race);
      reserved = heap_in_use() - held_before;
    }
    peak_over = status_bytes("VmHWM") - resident_before;
  }
  const double body = static_cast<double>(text.size());
  state.counters["body_MB"] = body / 1e6;
  state.counters["peak_over_MB"] = peak_over / 1e6;
  state.counters["peak_per_body"] = peak_over / body;
  state.counters["held_per_body"] = reserved / body;
}
BENCHMARK(BM_MemoryOfALargeLoad)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
