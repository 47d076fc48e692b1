// The forwarder end to end on loopback, a harness that prints its figures:
//  1. latency from a mark record written by the local WebSocket server to its mark sentence
//     received by a UDP listener, over moves of many different marks (p50, p99, max);
//  2. CPU time of the `run` forwarder on a connected, quiet feed over 10 s (in this process,
//     whose local servers sit idle meanwhile, so the figure is an upper bound; std::clock gives
//     process CPU time on POSIX systems, wall time on Windows).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "cli/commands.hpp"
#include "forwarding/forwarder.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "support/captured_output.hpp"
#include "support/frame_builder.hpp"
#include "support/http_server.hpp"
#include "support/udp_listener.hpp"
#include "support/wait.hpp"
#include "support/ws_server.hpp"
#include "tractrac/feed/feed_transport.hpp"

namespace {

namespace json = boost::json;
using namespace quaymark;
using Clock = std::chrono::steady_clock;

constexpr int kMarks = 1200;
// One more mark moves first, unmeasured: the first small write after the history frame can wait
// for the peer's delayed acknowledgement (about 40 ms) on the test server's connection.
constexpr int kWarmUp = 1;

std::string mark_uuid(int k) {
  char text[40];
  std::snprintf(text, sizeof text, "5a000000-0000-4000-8000-%012x", k);
  return text;
}

// A running race of kMarks dynamic marks without positions and without a route, so that every
// mark may be sent.
std::string race_document(const std::string& feed_url) {
  json::array items;
  for (int k = 0; k < kMarks + kWarmUp; ++k) {
    items.push_back(json::object{
        {"uuid", "mi-" + std::to_string(k)},
        {"name", "Mark " + std::to_string(k)},
        {"positionedItems", json::array{json::object{{"uuid", mark_uuid(k)}, {"isStatic", false}}}}});
  }
  return json::serialize(json::object{{"raceName", "Bench race"},
                                      {"mapItems", std::move(items)},
                                      {"dataservers", json::array{json::value(feed_url)}}});
}

bool subscribed(const test::WsTestServer& feed) {
  auto conns = feed.connections();
  return !conns.empty() && conns.back().upgraded && conns.back().texts.size() >= 10;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Over one feed transport; the line names it.
int measure_latency(FeedTransport transport) {
  test::WsTestServer feed;
  test::TestHttpServer server;
  test::UdpListener expedition;
  test::ScriptedResponse document;
  document.body = race_document(feed.url("/feed"));
  server.route("/race.json", document);

  ForwarderTimings timings;
  timings.pace = std::chrono::milliseconds(0);
  timings.feed.make_client = [transport] { return make_websocket_client(transport); };
  auto expedition_out = std::make_shared<ExpeditionSink>();
  Forwarder forwarder({}, {expedition_out}, timings);
  if (!forwarder.load_race(server.url("/race.json"))) return 1;
  expedition_out->set_link(ExpeditionUDP::create("127.0.0.1", expedition.port()));
  forwarder.start_live();
  if (!test::wait_until([&] { return subscribed(feed); }, std::chrono::seconds(20))) return 1;
  feed.send_binary(test::FrameBuilder().end_stored_data(26).take());
  // The history push announces the course; no mark has a position yet.
  if (!expedition.wait_for_count(1)) return 1;

  std::vector<double> micros;
  micros.reserve(kMarks);
  std::size_t received = expedition.count();
  for (int k = 0; k < kMarks + kWarmUp; ++k) {
    std::string frame = test::FrameBuilder().mark(mark_uuid(k), 60.0 + k * 1e-4, 5.0, 1000 + k).take();
    const auto start = Clock::now();
    feed.send_binary(std::move(frame));
    if (!expedition.wait_for_count(received + 1)) {
      std::cerr << "mark " << k << " never arrived\n";
      return 1;
    }
    if (k >= kWarmUp)
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    ++received;
  }
  forwarder.stop_live(true);
  std::printf("%s: feed record -> mark sentence at the UDP listener, %d moves of different marks:\n",
              std::string(feed_transport_name(transport)).c_str(), kMarks);
  std::printf("  p50 %.1f us   p99 %.1f us   max %.1f us   (target p99 < 500 us)\n", percentile(micros, 0.5),
              percentile(micros, 0.99), percentile(micros, 1.0));
  return 0;
}

int measure_idle_run() {
  test::WsTestServer feed;
  test::TestHttpServer server;
  test::UdpListener expedition;
  test::ScriptedResponse document;
  document.body = race_document(feed.url("/feed"));
  server.route("/race.json", document);

  std::optional<test::CapturedOutput> quiet(std::in_place);  // the tool's lines are not wanted here
  int status = -1;
  std::thread runner([&] {
    status = cli::run_run(
        {server.url("/race.json"), "--host", "127.0.0.1", "--tx-port", std::to_string(expedition.port())});
  });
  const bool connected = test::wait_until([&] { return subscribed(feed); }, std::chrono::seconds(20));
  const std::clock_t cpu_start = std::clock();
  const auto wall_start = Clock::now();
  if (connected) std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpu_s = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double wall_s = std::chrono::duration<double>(Clock::now() - wall_start).count();
  std::raise(SIGINT);
  runner.join();
  quiet.reset();
  if (!connected || status != 0) return 1;
  std::printf("run on a connected quiet feed: %.3f s CPU over %.1f s = %.2f%% of one core (target < 1%%)\n",
              cpu_s, wall_s, 100.0 * cpu_s / wall_s);
  return 0;
}

}  // namespace

int main() {
  // The build's transport first, then the in-process one beside it.
  if (measure_latency(built_feed_transport()) != 0) return 1;
  const bool beside = built_feed_transport() != FeedTransport::in_process;
  if (beside && measure_latency(FeedTransport::in_process) != 0) return 1;
  return measure_idle_run();
}
