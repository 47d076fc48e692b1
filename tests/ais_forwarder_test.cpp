// The forwarder with two outputs, Expedition and AIS over UDP, each to a local listener, read back
// by gpsdecode: a push sends one message 21 per course mark under numbers that a reload keeps, a
// live move sends the moved mark at once under its number and type, and the heartbeat sends
// again what is due.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ais_test_support.hpp"
#include "forwarder_test_support.hpp"
#include "outputs/ais/ais_sink.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

using test::FrameBuilder;
using test::UdpListener;
using test::WINDWARD;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string MARKER = "!marker\r\n";

// The sink's clock, moved by the test.
struct TestClock {
  std::atomic<std::int64_t> seconds{1000};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load()));
  }
};

// What gpsdecode reads of a message 21.
struct Aid {
  std::int64_t mmsi;
  std::string name;
  int aid_type;
  double lat;
  double lon;
};

class AisForwarderTest : public ::testing::Test {
 protected:
  AisForwarderTest() {
    ForwarderTimings t = test::RecordedForwarder::fast_timings();
    t.history_wait = std::chrono::seconds(120);
    t.course_poll_interval = std::chrono::seconds(120);
    // Each start of the heartbeat beats once at once; the next would come after the test.
    t.heartbeat = std::chrono::hours(1);
    ais_sink = std::make_shared<AisSink>(AisOptions{}, [clock = clock] { return clock->now(); });
    forwarder = std::make_unique<Forwarder>(
        recorder.events(), std::vector<std::shared_ptr<MarkSink>>{expedition_sink, ais_sink}, t);
    document = test::race_fixture();
    document["dataservers"] = boost::json::array{boost::json::value(feed.url("/feed"))};
    server.route("/race.json", test::ok_body(boost::json::serialize(document)));
    expedition_sink->set_link(ExpeditionUDP::create("127.0.0.1", expedition.port()));
    ais_link = NmeaUdp::create("127.0.0.1", ais.port());
    ais_sink->set_transport(ais_link);
  }

  void SetUp() override {
    if (!test::GPSDECODE_RUNS) GTEST_SKIP() << test::NO_GPSDECODE;
  }

  void load() {
    ASSERT_TRUE(forwarder->load_race(server.url("/race.json")));
    forwarder->set_selected_class("cls-alpha");
    recorder.clear();
  }

  // What gpsdecode reads of everything that arrived so far, once a marker sent behind it is in.
  std::vector<Aid> drain() {
    forwarder->sync();
    EXPECT_EQ(ais_link->send(MARKER), std::nullopt);
    EXPECT_TRUE(ais.wait_for_bytes(MARKER));
    std::vector<std::string> sentences;
    for (const auto& line : test::sentences(ais)) {
      if (line != MARKER) sentences.push_back(line);
    }
    ais.clear();
    std::vector<Aid> aids;
    for (const auto& m : test::gpsdecode(sentences)) {
      EXPECT_EQ(m.at("type").to_number<int>(), 21);
      EXPECT_TRUE(m.at("virtual_aid").as_bool());
      aids.push_back({m.at("mmsi").to_number<std::int64_t>(), std::string(m.at("name").as_string()),
                      m.at("aid_type").to_number<int>(), m.at("lat").to_number<double>() / 600000.0,
                      m.at("lon").to_number<double>() / 600000.0});
    }
    EXPECT_EQ(aids.size(), sentences.size()) << "every report fits one sentence";
    return aids;
  }

  std::vector<std::string> names(const std::vector<Aid>& aids) {
    std::vector<std::string> out;
    for (const auto& aid : aids) out.push_back(aid.name);
    return out;
  }

  test::TestHttpServer server;
  test::WsTestServer feed;
  UdpListener expedition;
  UdpListener ais;
  boost::json::object document;
  test::Recorder recorder;
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<ExpeditionSink> expedition_sink = std::make_shared<ExpeditionSink>();
  std::shared_ptr<AisSink> ais_sink;
  std::shared_ptr<NmeaUdp> ais_link;
  std::unique_ptr<Forwarder> forwarder;
};

TEST_F(AisForwarderTest, APushSendsOneAidReportPerCourseMarkUnderNumbersAReloadKeeps) {
  load();
  EXPECT_EQ(forwarder->push_marks(), 2);
  const auto aids = drain();
  ASSERT_EQ(aids.size(), 2u);
  EXPECT_THAT(names(aids), ElementsAre("START 1", "START 2"));
  std::set<std::int64_t> mmsis;
  for (const auto& aid : aids) {
    EXPECT_EQ(aid.mmsi / 1000, 992006) << aid.name;  // 99, the default MID 200, 6
    EXPECT_EQ(aid.aid_type, 1) << aid.name;          // the start line's ends: reference points
    EXPECT_NEAR(aid.lat, 60.2, 1e-6);
    mmsis.insert(aid.mmsi);
  }
  EXPECT_EQ(mmsis.size(), 2u);
  EXPECT_NEAR(aids[0].lon, 5.1, 1e-6);
  EXPECT_NEAR(aids[1].lon, 5.2, 1e-6);
  EXPECT_TRUE(recorder.has("AIS: sent 2 mark(s) as aids to navigation."));

  // The same race loaded again, and pushed: each mark keeps its number.
  load();
  EXPECT_EQ(forwarder->push_marks(), 2);
  const auto again = drain();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].mmsi, aids[0].mmsi);
  EXPECT_EQ(again[1].mmsi, aids[1].mmsi);
}

TEST_F(AisForwarderTest, ALiveMoveSendsTheMovedMarkAtOnce) {
  load();
  ASSERT_TRUE(forwarder->start_live());
  ASSERT_TRUE(test::wait_until([&] {
    auto conns = feed.connections();
    return !conns.empty() && conns.back().upgraded && conns.back().texts.size() >= 10;
  }));
  // The end of the marks' history gives the push.
  ASSERT_TRUE(feed.send_binary(FrameBuilder().end_stored_data(26).take()));
  ASSERT_TRUE(recorder.wait_for("AIS: sent 2 mark(s) as aids to navigation."));
  const auto pushed = drain();
  EXPECT_THAT(names(pushed), ElementsAre("START 1", "START 2"));

  // A mark of the course that moves goes out again at once, under its number and its type.
  ASSERT_TRUE(feed.send_binary(FrameBuilder().mark(test::START_1, 60.201, 5.1, 1000).take()));
  ASSERT_TRUE(test::wait_until([&] { return ais.count() >= 1; }));
  const auto start = drain();
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].mmsi, pushed.at(0).mmsi);
  EXPECT_EQ(start[0].name, "START 1");
  EXPECT_EQ(start[0].aid_type, 1);
  EXPECT_NEAR(start[0].lat, 60.201, 1e-6);

  ASSERT_TRUE(feed.send_binary(FrameBuilder().mark(WINDWARD, 60.3, 5.3, 1000).take()));
  ASSERT_TRUE(test::wait_until([&] { return ais.count() >= 1; }));
  const auto moved = drain();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].name, "WINDWARD");
  // It had no position when the course was handed over, so it claims no type.
  EXPECT_EQ(moved[0].aid_type, 0);
  EXPECT_NEAR(moved[0].lat, 60.3, 1e-6);
  EXPECT_NEAR(moved[0].lon, 5.3, 1e-6);
  EXPECT_EQ(moved[0].mmsi / 1000, 992006);
  forwarder->stop_live();
}

// The heartbeat (every 5 s, on the forwarder's loop) sends a mark again once the interval has
// passed since it was last sent, and nothing before.
TEST_F(AisForwarderTest, TheHeartbeatSendsAgainWhatIsDue) {
  load();
  EXPECT_EQ(forwarder->push_marks(), 2);
  const auto pushed = drain();
  ASSERT_EQ(pushed.size(), 2u);

  const auto beat = [&] {
    forwarder->start_heartbeat();
    forwarder->stop_heartbeat();
  };
  clock->seconds += 59;
  beat();
  EXPECT_THAT(drain(), IsEmpty());

  clock->seconds += 1;
  beat();
  const auto again = drain();
  ASSERT_EQ(again.size(), 2u);
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].mmsi, pushed[i].mmsi);
    EXPECT_EQ(again[i].name, pushed[i].name);
    EXPECT_EQ(again[i].aid_type, pushed[i].aid_type);
  }

  // A longer interval, from now on, waits longer.
  ais_sink->set_options(AisOptions{200, std::chrono::seconds(120)});
  clock->seconds += 100;
  beat();
  EXPECT_THAT(drain(), IsEmpty());
  clock->seconds += 20;
  beat();
  EXPECT_EQ(drain().size(), 2u);
}

}  // namespace
}  // namespace quaymark
