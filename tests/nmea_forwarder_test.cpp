// The forwarder with two outputs, Expedition and NMEA over UDP, each to a local listener: a push
// sends the waypoints then the route, a live move one waypoint, and a failing NMEA output never
// stops the Expedition sends.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"
#include "outputs/nmea/nmea_sentences.hpp"
#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

using test::course_line;
using test::FrameBuilder;
using test::mark_line;
using test::UdpListener;
using test::WINDWARD;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string START1 = *nmea::waypoint_sentence({}, 60.2, 5.1, "START1");
const std::string START2 = *nmea::waypoint_sentence({}, 60.2, 5.2, "START2");
const std::string MARKER = "$marker\r\n";

class NmeaForwarderTest : public ::testing::Test {
 protected:
  NmeaForwarderTest() {
    ForwarderTimings t = test::RecordedForwarder::fast_timings();
    t.history_wait = std::chrono::seconds(120);
    t.course_poll_interval = std::chrono::seconds(120);
    forwarder = std::make_unique<Forwarder>(
        recorder.events(), std::vector<std::shared_ptr<MarkSink>>{expedition_sink, nmea_sink}, t);
    document = test::race_fixture();
    document["dataservers"] = boost::json::array{boost::json::value(feed.url("/feed"))};
    server.route("/race.json", test::ok_body(boost::json::serialize(document)));
    expedition_link = ExpeditionUDP::create("127.0.0.1", expedition.port());
    expedition_sink->set_link(expedition_link);
    nmea_link = NmeaUdp::create("127.0.0.1", nmea.port());
    nmea_sink->set_transport(nmea_link);
  }

  void load() {
    ASSERT_TRUE(forwarder->load_race(server.url("/race.json")));
    forwarder->set_selected_class("cls-alpha");
    recorder.clear();
  }

  // What arrived at `listener` so far, once a marker sent behind it is in.
  static std::vector<std::string> drain(UdpListener& listener, const std::function<void()>& send_marker,
                                        const std::string& marker) {
    send_marker();
    EXPECT_TRUE(listener.wait_for_bytes(marker));
    std::vector<std::string> out;
    for (const auto& line : test::sentences(listener)) {
      if (line != marker) out.push_back(line);
    }
    listener.clear();
    return out;
  }
  std::vector<std::string> drain_nmea() {
    return drain(
        nmea, [&] { ASSERT_EQ(nmea_link->send(MARKER), std::nullopt); }, MARKER);
  }
  std::vector<std::string> drain_expedition() {
    return drain(
        expedition, [&] { expedition_link->send_heartbeat(); }, test::HEARTBEAT);
  }

  test::TestHttpServer server;
  test::WsTestServer feed;
  UdpListener expedition;
  UdpListener nmea;
  boost::json::object document;
  test::Recorder recorder;
  std::shared_ptr<ExpeditionSink> expedition_sink = std::make_shared<ExpeditionSink>();
  std::shared_ptr<NmeaSink> nmea_sink = std::make_shared<NmeaSink>();
  std::shared_ptr<ExpeditionUDP> expedition_link;
  std::shared_ptr<NmeaUdp> nmea_link;
  std::unique_ptr<Forwarder> forwarder;
};

TEST_F(NmeaForwarderTest, APushSendsTheWaypointsThenTheRoute) {
  load();
  EXPECT_EQ(forwarder->push_marks(), 2);
  EXPECT_THAT(drain_nmea(),
              ElementsAre(START1, START2, nmea::framed("GPRTE,1,1,c,TT,START1,START2,START1,START2")));
  EXPECT_THAT(drain_expedition(), ElementsAre(course_line("TT"), mark_line(0, "TT Start 1", 60.2, 5.1),
                                              mark_line(1, "TT Start 2", 60.2, 5.2)));
  EXPECT_THAT(recorder.messages(), ElementsAre("Sent 2 course mark(s) to Expedition via UDP.",
                                               "NMEA: sent 2 waypoint(s) and the route TT."));

  // A push that does not announce the course again still ends with its route.
  recorder.clear();
  EXPECT_EQ(forwarder->push_marks(), 2);
  EXPECT_THAT(drain_nmea(),
              ElementsAre(START1, START2, nmea::framed("GPRTE,1,1,c,TT,START1,START2,START1,START2")));
  EXPECT_THAT(drain_expedition(),
              ElementsAre(mark_line(0, "TT Start 1", 60.2, 5.1), mark_line(1, "TT Start 2", 60.2, 5.2)));
  EXPECT_THAT(recorder.messages(), ElementsAre("Sent 2 course mark(s) to Expedition via UDP.",
                                               "NMEA: sent 2 waypoint(s) and the route TT."));
}

TEST_F(NmeaForwarderTest, AFailingNmeaOutputNeverStopsTheExpeditionSends) {
  load();
  nmea_link->close();
  EXPECT_EQ(forwarder->push_marks(), 2);
  EXPECT_THAT(drain_expedition(), ElementsAre(course_line("TT"), mark_line(0, "TT Start 1", 60.2, 5.1),
                                              mark_line(1, "TT Start 2", 60.2, 5.2)));
  EXPECT_THAT(
      recorder.messages(),
      ElementsAre("NMEA error sending waypoint 'Start 1': the NMEA UDP output is closed",
                  "NMEA error sending waypoint 'Start 2': the NMEA UDP output is closed",
                  "Sent 2 course mark(s) to Expedition via UDP.", "NMEA: sent 0 waypoint(s) and no route."));
  EXPECT_EQ(nmea.count(), 0u);
}

TEST_F(NmeaForwarderTest, ALiveMoveSendsOneWaypoint) {
  load();
  ASSERT_TRUE(forwarder->start_live());
  ASSERT_TRUE(test::wait_until([&] {
    auto conns = feed.connections();
    return !conns.empty() && conns.back().upgraded && conns.back().texts.size() >= 10;
  }));
  // The end of the marks' history gives the push.
  ASSERT_TRUE(feed.send_binary(FrameBuilder().end_stored_data(26).take()));
  ASSERT_TRUE(recorder.wait_for("NMEA: sent 2 waypoint(s) and the route TT."));
  EXPECT_THAT(drain_nmea(),
              ElementsAre(START1, START2, nmea::framed("GPRTE,1,1,c,TT,START1,START2,START1,START2")));
  drain_expedition();

  ASSERT_TRUE(feed.send_binary(FrameBuilder().mark(WINDWARD, 60.3, 5.3, 1000).take()));
  ASSERT_TRUE(expedition.wait_for_bytes(mark_line(2, "TT Windward", 60.3, 5.3)));
  ASSERT_TRUE(nmea.wait_for_bytes(*nmea::waypoint_sentence({}, 60.3, 5.3, "WINDWA")));
  forwarder->sync();
  EXPECT_THAT(drain_nmea(), ElementsAre(*nmea::waypoint_sentence({}, 60.3, 5.3, "WINDWA")));
  EXPECT_THAT(drain_expedition(), ElementsAre(mark_line(2, "TT Windward", 60.3, 5.3)));
  forwarder->stop_live();
}

}  // namespace
}  // namespace quaymark
