// Faults end to end through the forwarder, the feed, the link and the headless tool: for each failing
// peer, what the user is told and what survives (the loaded race, the link, the feed recovering).
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/quiet_includes_end.hpp"

#include "cli/commands.hpp"
#include "forwarder_test_support.hpp"
#include "support/captured_output.hpp"
#include "support/cut_frame_server.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::ConnectionScript;
using test::FrameBuilder;
using test::mark_line;
using test::ScriptedResponse;
using test::TestHttpServer;
using test::UdpListener;
using test::Upgrade;
using test::wait_until;
using test::WINDWARD;
using test::WsServerOptions;
using test::WsTestServer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// With the pause of fault_timings below.
const std::string ALL_FAILED = "All servers unreachable.  Retrying in 0.1 s\u2026";

ForwarderTimings fault_timings() {
  ForwarderTimings t = test::RecordedForwarder::fast_timings();
  t.history_wait = std::chrono::seconds(120);          // only the feed ends the wait
  t.course_poll_interval = std::chrono::seconds(120);  // no poll here
  t.min_live_send_interval_s = 0.0;                    // every move goes out, so every move is seen
  t.feed.open_timeout = std::chrono::milliseconds(2000);
  t.feed.retry_pause = std::chrono::milliseconds(100);
  t.document_timeout_s = 1.5;
  return t;
}

// A race whose live servers the test chooses; the alpha course is Start 1, Start 2, Windward.
class FaultRace : public test::LiveRace {
 public:
  FaultRace() : LiveRace(fault_timings()) {}

  void serve_feeds(const std::vector<std::string>& addresses) {
    change_document([&](json::object& d) {
      json::array servers;
      for (const auto& a : addresses) servers.emplace_back(a);
      d["dataservers"] = std::move(servers);
    });
  }

  // Loads, opens the link and starts the feed.
  void go_live() {
    ASSERT_TRUE(s->load_race(url()));
    s->set_selected_class("cls-alpha");
    open_link();
    ASSERT_TRUE(s->start_live());
  }

  // The marks' history ends on the good feed, then Windward moves: its sentence reaches Expedition.
  void expect_positions_flow(double lat) {
    ASSERT_TRUE(wait_subscribed());
    if (!s->marks_history_loaded()) {
      ASSERT_TRUE(send(FrameBuilder().end_stored_data(26).take()));
      ASSERT_TRUE(s.recorder.wait_for("Sent 2 course mark(s) to Expedition via UDP."));
    }
    ASSERT_TRUE(send(FrameBuilder().mark(WINDWARD, lat, 5.3, next_ts_++).take()));
    EXPECT_TRUE(expedition.wait_for_bytes(mark_line(2, "TT Windward", lat, 5.3)))
        << "the position of the recovered feed reached Expedition";
  }

  // The status texts that report a failed address.
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (const auto& m : s.recorder.messages()) {
      if (m.rfind("Failed ", 0) == 0 || m.rfind("Recv error: ", 0) == 0) out.push_back(m);
    }
    return out;
  }

  std::uint64_t next_ts_ = 1000;
};

bool any_contains_all(const std::vector<std::string>& texts, const std::vector<std::string>& parts) {
  for (const auto& text : texts) {
    bool all = true;
    for (const auto& part : parts) all = all && text.find(part) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// --- The live feed -------------------------------------------------------------------------------

// A failing first address, then the good one: the feed says what went wrong and moves on.
struct ConnectionFault {
  const char* shows;
  // Starts the failing peer; returns its address and keeps it alive through `keep`.
  std::function<std::string(std::shared_ptr<void>& keep)> peer;
  // Texts that one status must hold, the address given as "{a}".
  std::vector<std::string> status_parts;
};

std::string ws_peer(std::shared_ptr<void>& keep, WsServerOptions options, Upgrade upgrade) {
  auto server = std::make_shared<WsTestServer>(options);
  ConnectionScript script;
  script.upgrade = upgrade;
  server->set_default_script(script);
  keep = server;
  return server->url("/feed");
}

std::string with_address(std::string text, const std::string& address) {
  for (auto at = text.find("{a}"); at != std::string::npos; at = text.find("{a}"))
    text.replace(at, 3, address);
  return text;
}

TEST(FeedFaults, AFailingServerCostsOnlyItsAddress) {
  const std::vector<ConnectionFault> cases = {
      {"connection refused",
       [](std::shared_ptr<void>&) { return WsTestServer::refused_url() + "feed"; },
       {"Failed ", ": WS connect failed for {a}?snapping=false&liveTime=", "refused"}},
      {"closed right after the upgrade",
       [](std::shared_ptr<void>& keep) { return ws_peer(keep, {}, Upgrade::close_after_upgrade); },
       {"Failed ", ": Connection to {a}?snapping=false&liveTime=", " lost"}},
      {"closed in the middle of a frame",
       [](std::shared_ptr<void>& keep) {
         auto cut = std::make_shared<test::CutFrameServer>();
         keep = cut;
         return cut->url("/feed");
       },
       {"Failed ", ": Connection to {a}?snapping=false&liveTime=", " lost"}},
      {"TCP accepted, the upgrade never answered",
       [](std::shared_ptr<void>& keep) { return ws_peer(keep, {}, Upgrade::never_answer); },
       {"Failed ", ": WS connect failed for {a}?snapping=false&liveTime=", "timed out"}},
      {"upgrade declined",
       [](std::shared_ptr<void>& keep) { return ws_peer(keep, {}, Upgrade::decline); },
       {"Failed ", ": WS connect failed for {a}?snapping=false&liveTime=", "403"}},
      {"TLS certificate from an untrusted issuer",
       [](std::shared_ptr<void>& keep) {
         WsServerOptions tls;
         tls.tls = true;
         return ws_peer(keep, tls, Upgrade::accept);
       },
       {"Failed ", ": WS connect failed for {a}?snapping=false&liveTime=", "certificate verify failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    std::shared_ptr<void> keep;
    const std::string bad = c.peer(keep);
    FaultRace race;
    race.serve_feeds({bad, race.feed.url("/feed")});
    race.go_live();
    race.expect_positions_flow(60.3);

    std::vector<std::string> parts;
    for (const auto& p : c.status_parts) parts.push_back(with_address(p, bad));
    EXPECT_TRUE(any_contains_all(race.failures(), parts)) << ::testing::PrintToString(race.failures());
    EXPECT_TRUE(any_contains_all(race.s.recorder.messages(), {"Connected: " + race.feed.url("/feed")}));
    EXPECT_EQ(race.feed.accepted(), 1u) << "the good server was not left again";

    race.s->stop_live();
    EXPECT_EQ(race.s.recorder.messages().back(), "Live updates stopped.");
  }
}

// Frames the decoder cannot use: nothing is reported, the connection stays, and the next good
// frame is applied and sent.
TEST(FeedFaults, BadFramesAreSkippedOnALiveConnection) {
  struct Case {
    const char* shows;
    std::function<void(WsTestServer&)> send_bad;
  };
  const auto binary = [](std::string bytes) {
    return [bytes](WsTestServer& feed) { ASSERT_TRUE(feed.send_binary(bytes)); };
  };
  const std::vector<Case> cases = {
      {"garbage bytes", binary(std::string(200, '\xEE'))},
      {"an unknown record type, a mark after it",
       binary(FrameBuilder().code(35).u32(7).mark(WINDWARD, 61.0, 6.0, 90'000).take())},
      {"a mark record cut short",
       binary(FrameBuilder().mark(WINDWARD, 61.0, 6.0, 90'001).drop_last(9).take())},
      {"a record type code cut short", binary(std::string("\x00\x00", 2))},
      {"an empty message", binary(std::string())},
      {"a mark outside the globe", binary(FrameBuilder().mark(WINDWARD, 95.0, 6.0, 90'002).take())},
      {"text that is not JSON", [](WsTestServer& feed) { ASSERT_TRUE(feed.send_text("{\"items\": [")); }},
  };

  FaultRace race;
  race.go_live();
  race.expect_positions_flow(60.3);
  double lat = 60.3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    race.drain();
    c.send_bad(race.feed);
    lat += 0.01;
    race.expect_positions_flow(lat);
    EXPECT_THAT(race.drain(), ::testing::ElementsAre(mark_line(2, "TT Windward", lat, 5.3)))
        << "nothing from the bad frame was applied";
  }
  EXPECT_TRUE(race.failures().empty()) << ::testing::PrintToString(race.failures());
  EXPECT_EQ(race.feed.accepted(), 1u);
}

TEST(FeedFaults, ASilentServerKeepsTheConnectionAndStopsPromptly) {
  FaultRace race;
  race.go_live();
  race.expect_positions_flow(60.3);

  // Longer than the client's one-second wait for a message, several times over.
  const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  wait_until([&] { return std::chrono::steady_clock::now() >= quiet_until; }, std::chrono::seconds(10));
  EXPECT_TRUE(race.failures().empty()) << ::testing::PrintToString(race.failures());
  race.expect_positions_flow(60.31);
  EXPECT_EQ(race.feed.accepted(), 1u);

  race.s->stop_live();
  EXPECT_FALSE(race.s->is_live());
  EXPECT_EQ(race.s.recorder.messages().back(), "Live updates stopped.");
  EXPECT_TRUE(wait_until([&] { return race.feed.connections().back().ended; }));
  EXPECT_TRUE(race.s.recorder.wait_for("Stopped."));
  EXPECT_TRUE(race.failures().empty()) << "a stop is no lost connection";
}

TEST(FeedFaults, EveryAddressFailingForRoundsThenOneComesBack) {
  FaultRace race;
  WsTestServer second;
  ConnectionScript decline;
  decline.upgrade = Upgrade::decline;
  race.feed.set_default_script(decline);
  second.set_default_script(decline);
  race.serve_feeds({second.url("/feed"), race.feed.url("/feed")});
  race.go_live();

  ASSERT_TRUE(wait_until([&] { return race.s.recorder.count_of(ALL_FAILED) >= 3; }));
  EXPECT_GE(second.accepted(), 3u);
  EXPECT_GE(race.feed.accepted(), 3u) << "each round tries every address";

  race.feed.set_default_script(ConnectionScript{});
  race.expect_positions_flow(60.3);
  const auto rounds = race.s.recorder.count_of(ALL_FAILED);
  race.expect_positions_flow(60.31);
  EXPECT_EQ(race.s.recorder.count_of(ALL_FAILED), rounds) << "connected: no more rounds";
}

// --- The race document -------------------------------------------------------------------------

TEST(DocumentFaults, AFailedLoadSaysWhyAndKeepsThePreviousRace) {
  TestHttpServer server;
  json::object good = test::race_fixture();
  server.route("/race.json", test::ok_body(json::serialize(good)));

  ScriptedResponse stalled = test::ok_body(json::serialize(good));
  stalled.bytes_before_stall = 10;
  stalled.stall = std::chrono::milliseconds(6000);
  server.route("/stall.json", stalled);
  server.route("/401.json", test::respond(401));
  server.route("/403.json", test::respond(403));
  server.route("/500.json", test::respond(500));
  server.route("/loop.json", test::redirect_to("/loop.json"));
  server.route("/ftp.json", test::redirect_to("ftp://127.0.0.1/race.json"));
  server.route("/utf8.json", test::ok_body("{\"name\": \"R\xE9gate\"}"));
  server.route("/array.json", test::ok_body("[{\"name\": \"Race\"}]"));

  struct Case {
    const char* shows;
    std::string path;
    std::string status;  // the whole text, or its start when `prefix`
    bool prefix = false;
  };
  const std::string failed = "Failed to fetch race JSON: ";
  const std::vector<Case> cases = {
      {"401", "/401.json",
       failed +
           "Server returned 401 Unauthorized.\nThis race may be password-protected or the event may have "
           "expired.\nURL: " +
           server.url("/401.json")},
      {"403", "/403.json",
       failed + "Server returned 403 Forbidden \u2014 access denied.\nURL: " + server.url("/403.json")},
      {"404", "/404.json", failed + "HTTP 404 Not Found fetching race JSON."},
      {"500", "/500.json", failed + "HTTP 500 Internal Server Error fetching race JSON."},
      {"a redirect loop", "/loop.json", failed + "Too many redirects: ", true},
      {"a redirect to ftp", "/ftp.json", failed + "Redirected to ftp://127.0.0.1/race.json: ", true},
      {"a body that stalls", "/stall.json", failed + "Timed out: no data from the server for 1.5 s."},
      {"invalid UTF-8", "/utf8.json", failed + "The race document is not valid UTF-8: byte 0xE9 at ", true},
      {"an array at the top", "/array.json", failed + "The race document is not a JSON object."},
  };

  test::RecordedForwarder s(fault_timings());
  UdpListener expedition;
  s.sink->set_link(ExpeditionUDP::create("127.0.0.1", expedition.port()));
  ASSERT_TRUE(s->load_race(server.url("/race.json")));
  const auto marks = s.race().marks();
  const auto data = s.race().race_data();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    s.recorder.clear();
    EXPECT_FALSE(s->load_race(server.url(c.path)));
    const auto messages = s.recorder.messages();
    ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0], "Fetching race data\u2026");
    if (c.prefix) {
      EXPECT_THAT(messages[1], StartsWith(c.status));
    } else {
      EXPECT_EQ(messages[1], c.status);
    }
    EXPECT_EQ(s.race().marks(), marks) << "the previous race's marks";
    EXPECT_EQ(s.race().race_data(), data);
    EXPECT_EQ(s.race().race_json_url(), server.url("/race.json"));
    EXPECT_EQ(s.race().race_name(), "Harbour Race 3");
  }
  // Still usable: the kept race is sent.
  EXPECT_EQ(s->push_marks(), 1);
  EXPECT_TRUE(expedition.wait_for_count(2));
}

TEST(DocumentFaults, AFiftyMegabyteDocumentLoads) {
  json::object big = test::race_fixture();
  json::array filler;
  const std::string note(80, 'x');
  while (filler.size() < 520'000) filler.emplace_back(json::object{{"n", filler.size()}, {"note", note}});
  big["filler"] = std::move(filler);
  std::string body = json::serialize(big);
  ASSERT_GE(body.size(), 50'000'000u);

  TestHttpServer server;
  server.route("/big.json", test::ok_body(std::move(body)));
  // Not a time-out case: a slow machine (or a sanitizer build) may pause longer between chunks.
  ForwarderTimings timings = fault_timings();
  timings.document_timeout_s = 30.0;
  test::RecordedForwarder s(timings);
  ASSERT_TRUE(s->load_race(server.url("/big.json"))) << ::testing::PrintToString(s.recorder.messages());
  EXPECT_THAT(s.recorder.messages(), Contains(StartsWith("Loaded: Harbour Race 3 \u2014 5 marks (")));
  EXPECT_EQ(s.race().marks()->size(), 5u);
}

// --- The Expedition link -----------------------------------------------------------------------

struct LineLog {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  ExpeditionUDP::LineCallback callback() const {
    return [m = mutex, l = lines](const std::string& line) {
      std::lock_guard lock(*m);
      l->push_back(line);
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(*mutex);
    return *lines;
  }
  bool has(const std::string& text) const {
    const auto got = all();
    return std::find(got.begin(), got.end(), text) != got.end();
  }
};

std::uint16_t free_port() {
  UdpListener probe;  // the port is free again once the probe is gone
  return probe.port();
}

TEST(ExpeditionFaults, SendsToAClosedPortLeaveTheLinkWorking) {
  // Each send draws an ICMP port-unreachable; the listener must outlive the errors it may see.
  const std::uint16_t closed = free_port();
  UdpListener expedition;
  const std::uint16_t rx = free_port();
  LineLog sent;
  LineLog received;
  auto link = ExpeditionUDP::create("127.0.0.1", closed, rx, sent.callback(), received.callback());
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(link->send_mark(i, "TT Pin", 60.0, 5.0));
    EXPECT_TRUE(link->send_heartbeat());
  }
  EXPECT_EQ(sent.all().size(), 40u) << "every attempt is shown";
  expedition.send_to(rx, "#ACK,after the errors\r\n");
  EXPECT_TRUE(wait_until([&] { return received.has("#ACK,after the errors"); }));
  EXPECT_TRUE(link->is_listening());

  // Expedition starts listening: the very next sentence reaches it (no error left pending on the
  // socket swallows it).
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::udp::socket late(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), closed));
  ASSERT_TRUE(link->send_heartbeat());
  std::array<char, 64> buffer{};
  asio::ip::udp::endpoint from;
  late.non_blocking(true);
  std::size_t got = 0;
  EXPECT_TRUE(wait_until([&] {
    boost::system::error_code ec;
    got = late.receive_from(asio::buffer(buffer), from, 0, ec);
    return !ec;
  }));
  EXPECT_EQ(std::string(buffer.data(), got), "#S,HEARTBEAT*04\r\n");
}

// --- The headless tool -------------------------------------------------------------------------

TEST(ToolFaults, PushMeetsAFailingPeer) {
  TestHttpServer server;
  server.route("/race.json", test::ok_body(json::serialize(test::race_fixture())));
  server.route("/locked.json", test::respond(401));
  UdpListener expedition;
  UdpListener occupant;  // holds a receive port
  const std::string tx = std::to_string(expedition.port());
  const std::string race = server.url("/race.json");

  struct Case {
    const char* shows;
    cli::Args args;
    int status;
    std::vector<std::string> in_err;
    std::vector<std::string> in_out;
    std::size_t datagrams;  // that reach the local Expedition
  };
  const std::vector<Case> cases = {
      {"receive port taken: exits before sending, naming the port",
       {race, "--host", "127.0.0.1", "--tx-port", tx, "--rx-port", std::to_string(occupant.port())},
       cli::EXIT_FAILED,
       {"Could not open the Expedition link: Cannot listen on UDP port " + std::to_string(occupant.port()) +
        ": "},
       {},
       0},
      {"host that does not resolve: each send fails with the reason, none is shown or counted",
       {race, "--host", "no-such-host.invalid", "--tx-port", tx},
       cli::EXIT_LOADED,
       {"UDP error sending mark 'Offset': cannot resolve host 'no-such-host.invalid': ",
        "Sent 0 course mark(s) to Expedition via UDP."},
       {},
       0},
      {"Expedition not listening: sends go out regardless",
       {race, "--host", "127.0.0.1", "--tx-port", std::to_string(free_port())},
       cli::EXIT_LOADED,
       {"Sent 1 course mark(s) to Expedition via UDP."},
       {"#C,CREATECOURSE,TT", "#M,0,TT_Offset,"},
       0},
      {"document refused: the reason, nothing sent",
       {server.url("/locked.json"), "--host", "127.0.0.1", "--tx-port", tx},
       cli::EXIT_FAILED,
       {"Failed to fetch race JSON: Server returned 401 Unauthorized."},
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    expedition.clear();
    test::CapturedOutput io;
    EXPECT_EQ(cli::run_push(c.args), c.status);
    for (const auto& text : c.in_err) EXPECT_THAT(io.err.text(), HasSubstr(text));
    for (const auto& text : c.in_out) EXPECT_THAT(io.out.text(), HasSubstr(text));
    if (c.in_out.empty()) {
      EXPECT_EQ(io.out.text(), "");
    }
    // A heartbeat of our own marks the end of what the tool sent.
    UdpListener::send_from("127.0.0.1", expedition.port(), "END");
    ASSERT_TRUE(expedition.wait_for_bytes("END"));
    EXPECT_EQ(expedition.count(), c.datagrams + 1);
  }
}

}  // namespace
}  // namespace quaymark
