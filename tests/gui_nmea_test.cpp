// The window's NMEA 0183 output: applied from the settings beside the Expedition link, the course
// sent over it on a load, and its state in the bottom bar. Against a local document server and
// UDP listeners and TCP servers on 127.0.0.1.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/theme.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "outputs/nmea/nmea_tcp_server.hpp"
#include "settings/settings_json.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"
#include "support/udp_listener.hpp"
#include "support/window_test_support.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::TestHttpServer;
using test::UdpListener;

constexpr int WAIT_MS = 10000;

using test::colour_of;
using test::read_fixture;

json::object nmea_udp_to(const UdpListener& listener, bool enabled) {
  return json::object{{"enabled", enabled},
                      {"transport", "udp"},
                      {"host", "127.0.0.1"},
                      {"port", listener.port()},
                      {"talker", "GP"}};
}

class WindowNmea : public test::WindowFixture<test::QuietPrompts> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    server_.route("/classes.json", test::respond(200, read_fixture("race_classes.json")));
    options_.live_renewal = std::chrono::hours(1);
    options_.timings.heartbeat = std::chrono::hours(1);
    options_.end_process = [] {};
  }
  void load() { WindowFixture::load(server_.url("/classes.json")); }
  static bool got_sentence(const UdpListener& listener, const std::string& prefix) {
    return QTest::qWaitFor(
        [&] {
          for (const auto& d : listener.datagrams())
            if (d.bytes.rfind(prefix, 0) == 0) return true;
          return false;
        },
        WAIT_MS);
  }
  QString nmea_text() const { return test::nmea_status_label(*window_)->text(); }

  TestHttpServer server_;
};

TEST_F(WindowNmea, TheCourseGoesOutOverNmeaBesideExpeditionOnlyWhenEnabled) {
  const struct {
    const char* what;
    bool enabled_at_start;
    bool enabled_after_load;  // the settings changed and applied, as after Save
    bool sent;
  } cases[] = {
      {"enabled in the settings", true, true, true},
      {"disabled", false, false, false},
      {"switched on after the load", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UdpListener expedition;
    UdpListener nmea;
    write_settings(json::object{
        {"udp", json::object{{"enabled", true}, {"host", "127.0.0.1"}, {"tx_port", expedition.port()}}},
        {"outputs", json::object{{"nmea", nmea_udp_to(nmea, c.enabled_at_start)}}}});
    QuaymarkLiteApp& w = open_window();
    const QString shown = QStringLiteral("NMEA \u2192 127.0.0.1:%1").arg(nmea.port());
    EXPECT_EQ(nmea_text(), c.enabled_at_start ? shown : QString());
    EXPECT_EQ(test::nmea_status_label(w)->isVisibleTo(&w), c.enabled_at_start);
    if (c.enabled_at_start) {
      EXPECT_EQ(colour_of(test::nmea_status_label(w)), tone_name(TextTone::good, w.is_dark()));
    }
    load();
    ASSERT_TRUE(expedition.wait_for_bytes(ExpeditionUDP::create_course_sentence("TT") + "\r\n",
                                          std::chrono::milliseconds(WAIT_MS)));
    if (c.enabled_after_load && !c.enabled_at_start) {
      w.config()["outputs"] = json::object{{"nmea", nmea_udp_to(nmea, true)}};
      w.apply_outputs();
      EXPECT_EQ(nmea_text(), shown);
    }
    if (c.sent) {
      EXPECT_TRUE(got_sentence(nmea, "$GPWPL,"));
      EXPECT_TRUE(got_sentence(nmea, "$GPRTE,"));
    } else {
      // The Expedition push has ended (its last mark is out) before NMEA would have had the route.
      w.forwarder().sync();
      QTest::qWait(300);
      EXPECT_EQ(nmea.count(), 0U);
    }
    for (const auto& d : nmea.datagrams()) {
      EXPECT_TRUE(d.bytes.starts_with("$GP")) << d.bytes;
      EXPECT_TRUE(d.bytes.ends_with("\r\n")) << d.bytes;
    }
  }
}

TEST_F(WindowNmea, ATakenTcpPortShowsTheFailureUntilItIsFree) {
  auto holder = NmeaTcpServer::create(NmeaTcpOptions{"127.0.0.1", 0});
  const int port = holder->port();
  write_settings(json::object{
      {"outputs",
       json::object{{"nmea", json::object{{"enabled", true}, {"transport", "tcp"}, {"port", port}}}}}});
  QuaymarkLiteApp& w = open_window();
  const QString prefix = QStringLiteral("NMEA TCP :%1  \u2014 cannot listen on TCP port %1").arg(port);
  EXPECT_TRUE(nmea_text().startsWith(prefix)) << nmea_text().toStdString();
  EXPECT_EQ(colour_of(test::nmea_status_label(w)), tone_name(TextTone::error, w.is_dark()));

  // Applied again (as after Save) once the port is free: the server listens and counts clients.
  holder->close();
  holder.reset();
  w.apply_outputs();
  EXPECT_EQ(nmea_text(), QStringLiteral("NMEA TCP :%1 (no clients)").arg(port));
  EXPECT_EQ(colour_of(test::nmea_status_label(w)), tone_name(TextTone::good, w.is_dark()));
}

}  // namespace
}  // namespace quaymark
