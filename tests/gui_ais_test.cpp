// The window's AIS output: applied from the settings, the course's marks sent over it on a load
// (read back by gpsdecode), the heartbeat kept going for its re-sends, and its state in the bottom
// bar. Against a local document server, UDP listeners and a TCP server on 127.0.0.1.
#include <QLabel>
#include <QTest>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "ais_test_support.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/theme.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "outputs/nmea/nmea_tcp_server.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"
#include "support/udp_listener.hpp"
#include "support/window_test_support.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::colour_of;
using test::read_fixture;
using test::UdpListener;

constexpr int WAIT_MS = 10000;

json::object ais_udp_to(const UdpListener& listener, bool enabled) {
  return json::object{
      {"enabled", enabled}, {"transport", "udp"}, {"host", "127.0.0.1"}, {"port", listener.port()}};
}

class WindowAis : public test::WindowFixture<test::QuietPrompts> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    server_.route("/classes.json", test::respond(200, read_fixture("race_classes.json")));
    options_.live_renewal = std::chrono::hours(1);
    options_.timings.heartbeat = std::chrono::hours(1);
    options_.end_process = [] {};
  }
  void load() { WindowFixture::load(server_.url("/classes.json")); }
  QLabel* label() const { return window_->output_status_label("ais"); }
  QString ais_text() const { return label()->text(); }

  test::TestHttpServer server_;
};

TEST_F(WindowAis, TheMarksGoOutAsAidsToNavigationOnlyWhenEnabled) {
  if (!test::GPSDECODE_RUNS) GTEST_SKIP() << test::NO_GPSDECODE;
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    UdpListener expedition;
    UdpListener ais;
    // With AIS on, Expedition's link is off, so the heartbeat runs for the AIS output alone; with
    // AIS off, Expedition's course tells when the push is over.
    write_settings(json::object{
        {"udp", json::object{{"enabled", !enabled}, {"host", "127.0.0.1"}, {"tx_port", expedition.port()}}},
        {"outputs", json::object{{"ais", ais_udp_to(ais, enabled)}}}});
    QuaymarkLiteApp& w = open_window();
    EXPECT_EQ(ais_text(), enabled ? QStringLiteral("AIS \u2192 127.0.0.1:%1").arg(ais.port()) : QString());
    EXPECT_EQ(label()->isVisibleTo(&w), enabled);
    if (enabled) {
      EXPECT_EQ(colour_of(label()), tone_name(TextTone::good, w.is_dark()));
    }
    load();
    if (!enabled) {
      ASSERT_TRUE(expedition.wait_for_bytes(ExpeditionUDP::create_course_sentence("TT") + "\r\n",
                                            std::chrono::milliseconds(WAIT_MS)));
      w.forwarder().sync();
      QTest::qWait(300);
      EXPECT_EQ(ais.count(), 0U);
      continue;
    }
    // The course marks with a position: the pin and one end of the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ais.count() >= 2; }, WAIT_MS));
    std::vector<std::string> sentences;
    for (const auto& d : ais.datagrams()) sentences.push_back(d.bytes);
    const auto messages = test::gpsdecode(sentences);
    ASSERT_EQ(messages.size(), sentences.size());
    for (const auto& m : messages) {
      EXPECT_EQ(m.at("type").to_number<int>(), 21);
      EXPECT_TRUE(m.at("virtual_aid").as_bool());
    }
    EXPECT_TRUE(w.forwarder().heartbeat_running());
  }
}

TEST_F(WindowAis, ATakenTcpPortShowsTheFailureInTheOutputsOwnWords) {
  auto holder = NmeaTcpServer::create(NmeaTcpOptions{"127.0.0.1", 0});
  const int port = holder->port();
  write_settings(json::object{
      {"outputs",
       json::object{{"ais", json::object{{"enabled", true}, {"transport", "tcp"}, {"port", port}}}}}});
  QuaymarkLiteApp& w = open_window();
  const QString prefix =
      QStringLiteral("AIS TCP :%1  \u2014 cannot listen on TCP port %1 for AIS: ").arg(port);
  EXPECT_TRUE(ais_text().startsWith(prefix)) << ais_text().toStdString();
  EXPECT_FALSE(ais_text().contains(QStringLiteral("NMEA"))) << ais_text().toStdString();
  EXPECT_EQ(colour_of(label()), tone_name(TextTone::error, w.is_dark()));

  holder->close();
  holder.reset();
  w.apply_outputs();
  EXPECT_EQ(ais_text(), QStringLiteral("AIS TCP :%1 (no clients)").arg(port));
  EXPECT_EQ(colour_of(label()), tone_name(TextTone::good, w.is_dark()));
}

}  // namespace
}  // namespace quaymark
