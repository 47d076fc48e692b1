// The forwarder with two outputs, Expedition and NMEA over UDP, each to a local listener: a push
// sends the waypoints then the route, a live move one waypoint, and a failing NMEA output never
// stops the Expedition sends; over TCP, a listener that joins later is sent the course as it stands.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"
#include "outputs/nmea/nmea_sentences.hpp"
#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/nmea/nmea_tcp_server.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "support/frame_builder.hpp"
#include "support/tcp_reader.hpp"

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

// A listener that joins the TCP server after the push is sent the whole course at once: each mark's
// waypoint where it is now, then the route; a move of a mark of the course is in it for the next
// listener, and a new load leaves nothing to send until its course is pushed.
TEST_F(NmeaForwarderTest, AListenerThatJoinsLaterIsSentTheCourseAsItStands) {
  NmeaTcpOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  auto tcp = NmeaTcpServer::create(options);
  nmea_sink->set_transport(tcp);
  load();
  ASSERT_TRUE(forwarder->start_live());
  ASSERT_TRUE(test::wait_until([&] {
    auto conns = feed.connections();
    return !conns.empty() && conns.back().upgraded && conns.back().texts.size() >= 10;
  }));
  // The push after the history reaches no listener: there is none yet.
  ASSERT_TRUE(feed.send_binary(FrameBuilder().end_stored_data(26).take()));
  ASSERT_TRUE(recorder.wait_for("NMEA: sent 0 waypoint(s) and no route."));
  const std::string route = nmea::framed("GPRTE,1,1,c,TT,START1,START2,START1,START2");

  test::TcpReader first(tcp->port());
  ASSERT_TRUE(first.connected());
  first.read_in_background();
  ASSERT_TRUE(test::wait_until([&] { return first.text() == START1 + START2 + route; })) << first.text();

  const std::string moved = *nmea::waypoint_sentence({}, 60.21, 5.11, "START1");
  ASSERT_TRUE(feed.send_binary(FrameBuilder().mark(test::START_1, 60.21, 5.11, 1000).take()));
  ASSERT_TRUE(test::wait_until([&] { return first.text().ends_with(moved); })) << first.text();
  forwarder->sync();
  test::TcpReader second(tcp->port());
  ASSERT_TRUE(second.connected());
  second.read_in_background();
  ASSERT_TRUE(test::wait_until([&] { return second.text() == moved + START2 + route; })) << second.text();
  forwarder->stop_live();

  // A new server (the window's settings changed) holds the course at once, in the format set.
  nmea_sink->set_options({{"II", 2}, 6});
  auto replaced = NmeaTcpServer::create(options);
  nmea_sink->set_transport(replaced);
  test::TcpReader fourth(replaced->port());
  ASSERT_TRUE(fourth.connected());
  fourth.read_in_background();
  const nmea::SentenceFormat ii{"II", 2};
  const std::string in_format = *nmea::waypoint_sentence(ii, 60.21, 5.11, "START1") +
                                *nmea::waypoint_sentence(ii, 60.2, 5.2, "START2") +
                                nmea::framed("IIRTE,1,1,c,TT,START1,START2,START1,START2");
  ASSERT_TRUE(test::wait_until([&] { return fourth.text() == in_format; })) << fourth.text();
  nmea_sink->set_options({});
  nmea_sink->set_transport(tcp);

  load();
  test::TcpReader third(tcp->port());
  ASSERT_TRUE(third.connected());
  third.read_in_background();
  ASSERT_TRUE(test::wait_until([&] { return tcp->client_count() == 3; }));
  ASSERT_EQ(tcp->send(MARKER), std::nullopt);
  ASSERT_TRUE(test::wait_until([&] { return third.text() == MARKER; })) << third.text();
}

}  // namespace
}  // namespace quaymark
