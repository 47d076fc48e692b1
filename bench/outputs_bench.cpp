// Every device's view of a moved mark, a harness that prints its figures: from a feed record
// written by the local WebSocket server to each output showing the mark's new position, read back
// from the peer itself (Expedition's, NMEA's and AIS's UDP listeners, the real Signal K server's waypoint,
// its active course and its notification). The moves come at uneven intervals, some within the
// per-mark send limit, so the figures include the trailing sends; the goal is that every output
// shows a move within 1.5 s of the report. The Signal K server listens on every interface, so the
// harness runs only inside a loopback-only network namespace (scripts/bench starts it in one).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "forwarding/forwarder.hpp"
#include "outputs/ais/ais_sink.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/nmea/nmea_sentences.hpp"
#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "outputs/signalk/signalk_http.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_sink.hpp"
#include "signalk_test_server.hpp"
#include "support/frame_builder.hpp"
#include "support/http_server.hpp"
#include "support/network_guard.hpp"
#include "support/udp_listener.hpp"
#include "support/wait.hpp"
#include "support/ws_server.hpp"

namespace {

namespace json = boost::json;
using namespace quaymark;
using Clock = std::chrono::steady_clock;

constexpr int kMoves = 30;
const std::string START_1 = "5a000000-0000-4000-8000-000000000001";

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::optional<json::value> get_json(const std::string& url) {
  const auto answer = signalk::exchange({"GET", url, "", ""});
  if (answer.status != 200) return std::nullopt;
  boost::system::error_code error;
  auto value = json::parse(answer.body, error);
  if (error) return std::nullopt;
  return value;
}

bool received(const test::UdpListener& listener, const std::string& text) {
  for (const auto& d : listener.datagrams()) {
    if (d.bytes == text) return true;
  }
  return false;
}

}  // namespace

int main() {
  if (!test::loopback_only_network()) {
    std::printf(
        "outputs: not measured: needs a loopback-only network namespace (scripts/bench runs it in one)\n");
    return 0;
  }
  const double start_lat = 60.2;
  const double start_lon = 5.1;
  test::SignalkTestServer signalk(test::SignalkTestServer::Security::off,
                                  test::SignalkTestServer::VesselAt{60.19, 5.15});
  if (!signalk.error().empty()) {
    std::printf("outputs: not measured: the Signal K server did not start: %s\n", signalk.error().c_str());
    return 0;
  }
  test::WsTestServer feed;
  test::TestHttpServer documents;
  std::string fixture;
  {
    std::FILE* in = std::fopen(QM_TEST_DATA_DIR "/session/race.json", "rb");
    if (in == nullptr) return 1;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) fixture.append(buffer, n);
    std::fclose(in);
  }
  json::object race = json::parse(fixture).as_object();
  race["dataservers"] = json::array{json::value(feed.url("/feed"))};
  test::ScriptedResponse served;
  served.body = json::serialize(race);
  documents.route("/race.json", served);
  const std::string link = documents.url("/race.json");

  test::UdpListener expedition;
  test::UdpListener nmea;
  test::UdpListener ais;
  auto expedition_out = std::make_shared<ExpeditionSink>();
  expedition_out->set_link(ExpeditionUDP::create("127.0.0.1", expedition.port()));
  auto nmea_out = std::make_shared<NmeaSink>();
  nmea_out->set_transport(NmeaUdp::create("127.0.0.1", nmea.port()));
  auto signalk_out = std::make_shared<SignalkSink>(signalk::WriterOptions{signalk.base(), "", ""},
                                                   signalk::WriterCallbacks{});
  signalk_out->set_activate_route(true);
  auto ais_out = std::make_shared<AisSink>();
  ais_out->set_transport(NmeaUdp::create("127.0.0.1", ais.port()));
  ForwarderTimings timings;
  Forwarder forwarder({}, {expedition_out, nmea_out, signalk_out, ais_out}, timings);
  if (!forwarder.load_race(link, std::string("cls-alpha"))) return 1;
  forwarder.start_live();
  forwarder.start_heartbeat();
  if (!test::wait_until(
          [&] {
            auto conns = feed.connections();
            return !conns.empty() && conns.back().upgraded && conns.back().texts.size() >= 10;
          },
          std::chrono::seconds(20))) {
    return 1;
  }
  feed.send_binary(test::FrameBuilder().end_stored_data(26).take());
  // The history push, then a moment for the Signal K writes it queued.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const std::string resources = signalk.base() + "/signalk/v2/api/resources/waypoints/";
  const std::string waypoint = resources + signalk::waypoint_id(link, START_1);
  const std::string course = signalk.base() + "/signalk/v2/api/vessels/self/navigation/course";
  const std::string notification =
      signalk.base() + "/signalk/v1/api/vessels/self/notifications/race/markMoved";

  std::map<std::string, std::vector<double>> ms;
  std::map<std::string, std::vector<double>> ms_free;  // moves more than the send limit apart
  std::vector<double> slowest;
  std::optional<Clock::time_point> last_sent;  // when Expedition got the previous move
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pause_ms(200, 1600);
  double lat = start_lat;
  for (int i = 0; i < kMoves; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    // Each move a little longer than the last, so that every device's new state differs.
    lat += 0.0002 * (i + 1);
    const std::string expedition_line =
        ExpeditionUDP::mark_sentence(0, "TT Start 1", lat, start_lon) + "\r\n";
    const std::string nmea_line = nmea::waypoint_sentence({}, lat, start_lon, "START1").value_or("");
    // The notification says how far the mark moved: a new text for each move.
    const auto before = get_json(notification);
    const std::string told_before = before ? json::serialize(*before) : std::string();
    // The moved mark's message 21 is the one AIS sentence that comes now (the re-sends of quiet
    // marks are a minute apart, longer than the whole run).
    const std::size_t ais_before = ais.count();
    const auto frame = test::FrameBuilder().mark(START_1, lat, start_lon, 10'000 + i).take();
    const auto began = Clock::now();
    const bool free_move = !last_sent || began - *last_sent > std::chrono::milliseconds(1050);
    feed.send_binary(frame);
    std::map<std::string, std::function<bool()>> shown = {
        {"Expedition", [&] { return received(expedition, expedition_line); }},
        {"NMEA 0183", [&] { return received(nmea, nmea_line); }},
        {"AIS", [&] { return ais.count() > ais_before; }},
        {"Signal K waypoint",
         [&] {
           auto value = get_json(waypoint);
           if (!value) return false;
           const auto& at = value->at("feature").at("geometry").at("coordinates").as_array();
           return std::abs(at[1].to_number<double>() - lat) < 1e-9;
         }},
        {"Signal K active course",
         [&] {
           auto value = get_json(course);
           if (!value || !value->as_object().contains("nextPoint") || value->at("nextPoint").is_null())
             return false;
           const auto& position = value->at("nextPoint").at("position");
           return std::abs(position.at("latitude").to_number<double>() - lat) < 1e-9;
         }},
        {"Signal K notification",
         [&] {
           auto value = get_json(notification);
           return value && json::serialize(*value) != told_before;
         }},
    };
    std::map<std::string, double> seen;
    while (seen.size() < shown.size() && Clock::now() - began < std::chrono::seconds(5)) {
      const auto look = [&](const std::string& name, const std::function<bool()>& check) {
        if (seen.count(name) != 0) return;
        bool now_shown = false;
        try {
          now_shown = check();
        } catch (const std::exception&) {
          // A resource not (yet) in the shape looked for: not shown yet.
        }
        if (now_shown) seen[name] = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
      };
      // The UDP listeners cost nothing to look at: between each look at the Signal K server, so
      // that their figures are not the server's round trips.
      for (const auto& [name, check] : shown) {
        look("Expedition", shown.at("Expedition"));
        look("NMEA 0183", shown.at("NMEA 0183"));
        look("AIS", shown.at("AIS"));
        look(name, check);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (seen.count("Expedition") != 0) {
      last_sent = began + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double, std::milli>(seen["Expedition"]));
    }
    double worst = 0.0;
    for (const auto& [name, check] : shown) {
      const double took = seen.count(name) ? seen[name] : 5000.0;
      ms[name].push_back(took);
      if (free_move) ms_free[name].push_back(took);
      worst = std::max(worst, took);
    }
    slowest.push_back(worst);
  }
  forwarder.stop_heartbeat();
  forwarder.stop_live(true);

  std::printf(
      "outputs: feed record -> each device shows the moved mark, %d moves 0.2-1.6 s apart (send limit 1 "
      "s):\n",
      kMoves);
  for (const auto& [name, values] : ms) {
    std::printf("  %-24s p50 %7.1f ms   p99 %7.1f ms   max %7.1f ms\n", name.c_str(), percentile(values, 0.5),
                percentile(values, 0.99), percentile(values, 1.0));
  }
  std::printf("  of those, the %zu moves more than the limit after the one before (sent at once):\n",
              ms_free.empty() ? std::size_t{0} : ms_free.begin()->second.size());
  for (const auto& [name, values] : ms_free) {
    std::printf("  %-24s p50 %7.1f ms   p99 %7.1f ms   max %7.1f ms\n", name.c_str(), percentile(values, 0.5),
                percentile(values, 0.99), percentile(values, 1.0));
  }
  std::printf("  every output shown: p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal: within 1500 ms)\n",
              percentile(slowest, 0.5), percentile(slowest, 0.99), percentile(slowest, 1.0));
  return 0;
}
