// Cost of the forwarder's position handling, per decoded position. What the feed thread pays: the
// hand-over of a report into the waiting batch (BM_FeedHandOver). What the loop pays: the
// tracker's decision and store for one report in a race of 500 marks (BM_TrackerTake). And the
// whole round trip of report_position for an id that is no mark, an accepted position that the
// one-second limit holds back, and one that is sent: these include the wake-up of the forwarder's
// thread and the wait for it, which the feed thread itself does not pay (it adds and goes on).
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "forwarding/forwarder.hpp"
#include "forwarding/live_marks.hpp"
#include "forwarding/pending_moves.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "support/http_server.hpp"
#include "support/udp_listener.hpp"

namespace {

using namespace quaymark;
namespace json = boost::json;

const std::string MARK = "5a000000-0000-4000-8000-000000000001";

// A loaded one-mark race whose history is in, with a link to a local listener.
struct LoadedRace {
  test::TestHttpServer server;
  test::UdpListener expedition;
  std::shared_ptr<ExpeditionSink> expedition_out = std::make_shared<ExpeditionSink>();
  std::unique_ptr<Forwarder> forwarder;

  explicit LoadedRace(double min_send_interval_s) {
    test::ScriptedResponse document;
    document.body = json::serialize(json::object{
        {"mapItems",
         json::array{json::object{{"uuid", "mi"},
                                  {"name", "Windward"},
                                  {"positionedItems", json::array{json::object{{"uuid", MARK}}}}}}}});
    server.route("/race.json", document);
    ForwarderTimings timings;
    timings.pace = std::chrono::milliseconds(0);
    timings.min_live_send_interval_s = min_send_interval_s;
    forwarder = std::make_unique<Forwarder>(ForwarderEvents{},
                                            std::vector<std::shared_ptr<MarkSink>>{expedition_out}, timings);
    forwarder->load_race(server.url("/race.json"));
    expedition_out->set_link(ExpeditionUDP::create("127.0.0.1", expedition.port()));
    forwarder->end_history_wait();
    // The history push announces the course (the mark has no position yet); once that is in, only
    // positions are measured.
    expedition.wait_for_count(1);
  }
};

// 500 marks, as a large race has.
MarkMap many_marks() {
  MarkMap marks;
  for (int i = 0; i < 500; ++i) {
    auto mark = std::make_shared<TracTracMark>();
    mark->uuid = "5a000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    marks.put(mark->uuid, mark);
  }
  return marks;
}

void BM_FeedHandOver(benchmark::State& state) {
  const MarkMap marks = many_marks();
  std::vector<std::string> ids;
  for (const auto& entry : marks) ids.push_back(entry.first);
  PendingMoves moves;
  std::uint64_t ts = 1;
  std::size_t i = 0;
  for (auto _ : state) {
    moves.add(ids[i++ % ids.size()], LiveReport{60.0, 5.0, ++ts}, 1, 1.7e9);
    // The loop takes a batch now and then, as it does when woken.
    if (i % 64 == 0) benchmark::DoNotOptimize(moves.take());
  }
}
BENCHMARK(BM_FeedHandOver);

void BM_TrackerTake(benchmark::State& state) {
  const MarkMap marks = many_marks();
  std::vector<std::string> ids;
  for (const auto& entry : marks) ids.push_back(entry.first);
  LiveMarks live;
  live.reset(marks);
  std::uint64_t ts = 1;
  std::size_t i = 0;
  double lat = 60.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        live.take(ids[i++ % ids.size()], LiveReport{lat += 0.001, 5.0, ++ts}, true, 1.7e9, 1.0));
  }
}
BENCHMARK(BM_TrackerTake);

void BM_UnknownId(benchmark::State& state) {
  LoadedRace race(1.0);
  for (auto _ : state) race.forwarder->report_position("b0a70000-0000-4000-8000-000000000001", 60.0, 5.0, 1);
}
BENCHMARK(BM_UnknownId);

void BM_AcceptedHeldBack(benchmark::State& state) {
  LoadedRace race(1e9);  // the first position goes out, every later one is held back
  std::uint64_t ts = 1;
  double lat = 60.0;
  for (auto _ : state) race.forwarder->report_position(MARK, lat += 0.001, 5.0, ++ts);
}
BENCHMARK(BM_AcceptedHeldBack);

void BM_AcceptedAndSent(benchmark::State& state) {
  LoadedRace race(0.0);
  std::uint64_t ts = 1;
  double lat = 60.0;
  for (auto _ : state) race.forwarder->report_position(MARK, lat += 0.001, 5.0, ++ts);
}
BENCHMARK(BM_AcceptedAndSent);

}  // namespace
