// Race document throughput: parsing and reading a synthetic document of about 1.5 MB, beside a
// memcpy of it; and the memory of a large load.
//
// Wall times swing with the machine's load; instruction counts do not. One iteration, counted:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*BM_ParseAndReadDocument*'
//     document_bench --benchmark_filter='^BM_ParseAndReadDocument$' --benchmark_min_time=0
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tractrac/document/course_reader.hpp"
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

// The load step as the session runs it (RaceStore::read_race, then the course of the class it
// selects): what the session keeps of the document, marks, boats, classes, the archive flag, the
// map-item index, and the course.
void read_document(const quaymark::RaceDocument& race) {
  quaymark::RaceReading reading = quaymark::read_race_document(race, "https://h.example/events/r1.json");
  std::string name = quaymark::race_name_of(*reading.kept);
  const std::optional<std::string> selected = quaymark::select_class(std::nullopt, reading.classes);
  const std::vector<json::value> control_points = quaymark::route_control_points(*reading.kept, selected);
  quaymark::MarkIdSet ids;
  std::vector<std::string> missing;
  const auto course =
      quaymark::build_course(control_points, reading.mapitem_index, reading.marks, ids, &missing);
  benchmark::DoNotOptimize(name);
  benchmark::DoNotOptimize(reading);
  benchmark::DoNotOptimize(course);
}

void count_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(large_document().size()));
}

// A body as the download hands it over: the text, with spare room after it for the parser.
std::string downloaded_body(const std::string& text) {
  std::string body;
  body.reserve(text.size() + quaymark::BODY_SPARE_BYTES);
  body.assign(text);
  return body;
}

// The load step: the downloaded body parsed (and given up), the document read. Making each
// iteration's body is not timed: the download makes it.
void BM_ParseAndReadDocument(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = downloaded_body(text);
    state.ResumeTiming();
    const quaymark::RaceDocument race = quaymark::RaceDocument::parse(std::move(body));
    read_document(race);
  }
  count_bytes(state);
  state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndReadDocument)->Unit(benchmark::kMillisecond);

// The yardstick of the same run: copying the same number of bytes.
void BM_MemcpyOfTheDocument(benchmark::State& state) {
  const std::string& text = large_document();
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  count_bytes(state);
}
BENCHMARK(BM_MemcpyOfTheDocument)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = downloaded_body(text);
    state.ResumeTiming();
    quaymark::RaceDocument race = quaymark::RaceDocument::parse(std::move(body));
    benchmark::DoNotOptimize(race);
  }
  count_bytes(state);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ReadersOnly(benchmark::State& state) {
  const quaymark::RaceDocument race = quaymark::RaceDocument::parse(downloaded_body(large_document()));
  for (auto _ : state) read_document(race);
  count_bytes(state);
}
BENCHMARK(BM_ReadersOnly)->Unit(benchmark::kMillisecond);

// For comparison: the parser the load used before, Boost.JSON on the general heap.
void BM_BoostJsonParse(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    json::value race = json::parse(text);
    benchmark::DoNotOptimize(race);
  }
  count_bytes(state);
}
BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMillisecond);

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

// The load of a large document (Arg: map items in hundreds; 12 MB at 32, 54 MB at 40 with more
// competitors). Counters, in bytes of the body: how far the resident peak rose above the memory in
// use before the load (the body handed over is counted: the load gives it up), and how much heap
// memory the parse holds at its peak on top of the body, as a system that commits memory as it is
// reserved (Windows) would charge it.
void BM_MemoryOfALargeLoad(benchmark::State& state) {
  const int hundreds = static_cast<int>(state.range(0));
  const std::string text =
      hundreds == 40 ? regatta_document(4000, 120'000) : regatta_document(hundreds * 100, hundreds * 750);
  double peak_over = 0.0;
  double reserved = 0.0;
  for (auto _ : state) {
    std::string body = downloaded_body(text);
    reset_resident_peak();
    const double resident_before = status_bytes("VmRSS");
    const double held_before = heap_in_use();
    {
      const quaymark::RaceDocument race = quaymark::RaceDocument::parse(std::move(body));
      reserved = heap_in_use() - held_before;
      read_document(race);
    }
    peak_over = status_bytes("VmHWM") - resident_before;
  }
  const double size = static_cast<double>(text.size());
  state.counters["body_MB"] = size / 1e6;
  state.counters["peak_over_MB"] = peak_over / 1e6;
  state.counters["peak_per_body"] = peak_over / size;
  state.counters["tree_reserved_per_body"] = reserved / size;
}
BENCHMARK(BM_MemoryOfALargeLoad)->Arg(32)->Arg(40)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
