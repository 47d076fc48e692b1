// What the window shows is what holds: the live indicator follows the feed's connection, a Load
// that brings no race leaves the running one live, a new Expedition link gets the course at once,
// and a slow download can be cancelled. Against a local document server, a local feed server and
// a UDP listener standing in for Expedition.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "settings/settings_json.hpp"
#include "support/frame_builder.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"
#include "support/udp_listener.hpp"
#include "support/window_test_support.hpp"
#include "support/ws_server.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::FrameBuilder;
using test::TestHttpServer;
using test::UdpListener;
using test::WsTestServer;

constexpr int WAIT_MS = 10000;
const QString LIVE = QStringLiteral("\u25CF Live");
const QString RECONNECTING = QStringLiteral("\u25CC Reconnecting\u2026");
const QString NOT_LIVE = QStringLiteral("\u25CB Not live");
const QString HISTORICAL = QStringLiteral("\u25CB Historical");
const QString HEARTBEAT = QStringLiteral("#S,HEARTBEAT*04\r\n");
const std::string WINDWARD = "6b000000-0000-4000-8000-000000000004";  // a dynamic mark of the race

using test::colour_of;
using test::read_fixture;

// The race of race_classes.json, on the given feed addresses.
std::string live_document(const json::array& dataservers) {
  json::object doc = json::parse(read_fixture("race_classes.json")).as_object();
  doc["dataservers"] = dataservers;
  return json::serialize(doc);
}

class HonestStatus : public test::WindowFixture<test::QuietPrompts> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    server_.route("/live.json", test::respond(200, live_document({json::value(feed_.url("/feed"))})));
    server_.route("/historical.json", test::respond(200, read_fixture("race_historical.json")));
    options_.live_renewal = std::chrono::hours(1);  // a test that wants renewals sets its own
    options_.timings.heartbeat = std::chrono::hours(1);
    options_.timings.feed.retry_pause = std::chrono::milliseconds(200);
    options_.timings.feed.quick_failure_pause = std::chrono::milliseconds(50);
  }
  static json::object link_to(const UdpListener& expedition) {
    return json::object{{"enabled", true}, {"host", "127.0.0.1"}, {"tx_port", expedition.port()}};
  }

  // Status texts and live indicator texts shown are recorded, in order.
  QuaymarkLiteApp& open_window() {
    QuaymarkLiteApp& w = WindowFixture::open_window();
    indicator_.clear();
    QObject::connect(&w, &QuaymarkLiteApp::live_state_shown,
                     [this](const QString& text) { indicator_.push_back(text); });
    return w;
  }
  bool shows(const QString& indicator) {
    return QTest::qWaitFor([&] { return window_->live_label()->text() == indicator; }, WAIT_MS);
  }
  bool status_seen(const std::function<bool(const QString&)>& match) {
    return QTest::qWaitFor([&] { return std::any_of(statuses_.begin(), statuses_.end(), match); }, WAIT_MS);
  }
  bool status_seen(const QString& text) {
    return status_seen([&](const QString& shown) { return shown == text; });
  }
  QString first_mark_name() const { return window_->marks_panel()->model()->index(0, 0).data().toString(); }

  // A live race, its history ended, with Expedition linked: moves of Windward go out as they come.
  void go_live_linked(UdpListener& expedition) {
    write_settings(json::object{{"udp", link_to(expedition)}});
    open_window();
    load(server_.url("/live.json"));
    ASSERT_TRUE(shows(LIVE));
    ASSERT_TRUE(feed_.send_binary(FrameBuilder().end_stored_data(26).take()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->forwarder().marks_history_loaded(); }, WAIT_MS));
  }
  bool move_reaches(UdpListener& expedition) {
    lat_ += 0.001;
    if (!feed_.send_binary(FrameBuilder().mark(WINDWARD, lat_, -4.0, ++ts_).take())) return false;
    const int number = test::expedition_sink(*window_)->mark_number(WINDWARD);
    return expedition.wait_for_bytes(ExpeditionUDP::mark_sentence(number, "TT Windward", lat_, -4.0) + "\r\n",
                                     std::chrono::milliseconds(WAIT_MS));
  }
  // What reached `expedition` but heartbeats.
  static std::vector<std::string> sentences(const UdpListener& expedition) {
    std::vector<std::string> out;
    for (const auto& d : expedition.datagrams()) {
      if (d.bytes != HEARTBEAT.toStdString()) out.push_back(d.bytes);
    }
    return out;
  }

  WsTestServer feed_;
  TestHttpServer server_;
  std::vector<QString> indicator_;
  double lat_ = 50.3;
  std::uint64_t ts_ = 10'000;
};

// --- The live indicator ------------------------------------------------------------------------

TEST_F(HonestStatus, NoServerReachableIsNeverShownAsLive) {
  server_.route("/unreachable.json",
                test::respond(200, live_document({json::value(WsTestServer::refused_url()),
                                                  json::value(WsTestServer::refused_url())})));
  QuaymarkLiteApp& w = open_window();
  load(server_.url("/unreachable.json"));
  ASSERT_TRUE(status_seen([](const QString& text) {
    return text.startsWith(QStringLiteral("All servers unreachable.  Retrying in "));
  }));
  settle();
  EXPECT_TRUE(w.forwarder().is_live()) << "the feed goes on trying";
  EXPECT_EQ(w.forwarder().live_state(), LiveState::reconnecting);
  EXPECT_EQ(w.live_label()->text(), RECONNECTING);
  EXPECT_EQ(colour_of(w.live_label()), QStringLiteral("#ffb300"));
  EXPECT_EQ(std::count(indicator_.begin(), indicator_.end(), LIVE), 0) << "never green";

  // An archived race stops it: neither live nor trying.
  load(server_.url("/historical.json"));
  EXPECT_TRUE(shows(HISTORICAL));
  EXPECT_EQ(w.forwarder().live_state(), LiveState::not_live);
}

TEST_F(HonestStatus, AFeedThatLosesItsServerShowsReconnectingUntilItIsBack) {
  struct Case {
    const char* shows;
    std::chrono::milliseconds renewal;
    bool drop;  // the server ends the connection; else the next renewal finds the server gone
  };
  const std::vector<Case> cases = {
      {"a connection dropped by the server", std::chrono::hours(1), true},
      {"a renewal that cannot connect again", std::chrono::milliseconds(300), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    feed_.set_default_script(test::ConnectionScript{});
    options_.live_renewal = c.renewal;
    QuaymarkLiteApp& w = open_window();
    load(server_.url("/live.json"));
    ASSERT_TRUE(shows(LIVE));
    EXPECT_EQ(colour_of(w.live_label()), QStringLiteral("#4caf50"));

    // Every later attempt is turned away.
    feed_.set_default_script(test::ConnectionScript{test::Upgrade::decline, {}, test::After::close});
    if (c.drop) {
      ASSERT_TRUE(feed_.end_current(test::After::drop));
    }
    ASSERT_TRUE(shows(RECONNECTING));
    EXPECT_EQ(colour_of(w.live_label()), QStringLiteral("#ffb300"));
    ASSERT_TRUE(status_seen([](const QString& text) {
      return text.startsWith(QStringLiteral("All servers unreachable.  Retrying in "));
    }));
    settle();
    EXPECT_EQ(w.live_label()->text(), RECONNECTING) << "still, while it keeps retrying";

    // The server takes connections again: live once the feed is connected.
    feed_.set_default_script(test::ConnectionScript{});
    EXPECT_TRUE(shows(LIVE));
  }
}

TEST_F(HonestStatus, ARenewalCountsAsLiveWhileItConnectsAgain) {
  options_.live_renewal = std::chrono::milliseconds(200);
  options_.timings.renewal_grace = std::chrono::hours(1);  // here only a connection ends it
  QuaymarkLiteApp& w = open_window();
  load(server_.url("/live.json"));
  ASSERT_TRUE(shows(LIVE));
  const std::size_t first_live = indicator_.size();
  ASSERT_TRUE(WsTestServer::eventually([&] { return feed_.accepted() >= 4; })) << "three renewals";
  settle();
  EXPECT_EQ(w.live_label()->text(), LIVE);

  // A renewal whose server never answers the upgrade: its feed is not connected, and still the
  // renewal is not shown as a loss.
  feed_.queue_script(test::ConnectionScript{test::Upgrade::never_answer, {}, test::After::stay_open});
  ASSERT_TRUE(WsTestServer::eventually([&] {
    const auto connections = feed_.connections();
    return std::any_of(connections.begin(), connections.end(),
                       [](const test::RecordedConnection& c) { return !c.upgraded && !c.ended; });
  }));
  settle();  // the renewal has told the window
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.shared()->_live_refresh_pending.load(); }, WAIT_MS));
  EXPECT_EQ(w.forwarder().live_state(), LiveState::live);
  EXPECT_EQ(w.live_label()->text(), LIVE);
  EXPECT_EQ(
      std::vector<QString>(indicator_.begin() + static_cast<std::ptrdiff_t>(first_live), indicator_.end()),
      std::vector<QString>{})
      << "no other state shown across the renewals";
}

// --- A Load that brings no race ----------------------------------------------------------------

TEST_F(HonestStatus, ALoadThatBringsNoRaceLeavesTheLiveRaceRunning) {
  options_.timings.document_timeout_s = 1.0;
  UdpListener expedition;
  go_live_linked(expedition);
  QuaymarkLiteApp& w = *window_;
  ASSERT_TRUE(move_reaches(expedition));
  const QString race_mark = first_mark_name();
  const std::size_t connections = feed_.accepted();

  TestHttpServer slow_server;
  test::ScriptedResponse stalled = test::respond(200, read_fixture("race_historical.json"));
  stalled.bytes_before_stall = 10;
  stalled.stall = std::chrono::milliseconds(4000);
  slow_server.route("/stalled.json", stalled);

  struct Case {
    const char* shows;
    std::string link;
    QString status;  // the whole text, or its start when `prefix`
    bool prefix = false;
  };
  const QString failed = QStringLiteral("Failed to fetch race JSON: ");
  const std::vector<Case> cases = {
      {"a mistyped link", "https//tractrac.com/typo",
       QStringLiteral("Could not extract a race JSON URL from the provided URL.")},
      {"a missing document", server_.url("/missing.json"),
       failed + QStringLiteral("HTTP 404 Not Found fetching race JSON.")},
      {"a download that times out", slow_server.url("/stalled.json"), failed + QStringLiteral("Timed out"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    load(c.link);
    ASSERT_TRUE(status_seen(
        [&](const QString& text) { return c.prefix ? text.startsWith(c.status) : text == c.status; }));
    settle();
    EXPECT_EQ(w.live_label()->text(), LIVE);
    EXPECT_EQ(w.forwarder().live_state(), LiveState::live);
    EXPECT_EQ(feed_.accepted(), connections) << "the same connection goes on";
    EXPECT_EQ(w.forwarder().race().race_json_url(), server_.url("/live.json"));
    EXPECT_EQ(first_mark_name(), race_mark);
    EXPECT_TRUE(w.load_button()->isEnabled());
    EXPECT_TRUE(move_reaches(expedition)) << "moves still reach Expedition";
    statuses_.clear();
  }
}

// --- Loads that can be cancelled ---------------------------------------------------------------

TEST_F(HonestStatus, ASlowDownloadCanBeCancelled) {
  UdpListener expedition;
  go_live_linked(expedition);
  QuaymarkLiteApp& w = *window_;
  const QString race_mark = first_mark_name();

  TestHttpServer slow_server;
  test::ScriptedResponse trickle = test::respond(200, read_fixture("race_historical.json"));
  trickle.bytes_before_stall = 1;
  trickle.stall = std::chrono::milliseconds(500);
  trickle.trickle_bytes = 1;
  trickle.trickle_pause = std::chrono::milliseconds(500);  // a byte now and then: never timed out
  slow_server.route("/trickle.json", trickle);

  struct Case {
    const char* how;
    std::function<void()> cancel;
  };
  const std::vector<Case> cases = {
      {"Cancel clicked", [&] { QTest::mouseClick(w.cancel_button(), Qt::LeftButton); }},
      {"Escape in the link entry", [&] { QTest::keyClick(w.url_entry(), Qt::Key_Escape); }},
  };
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    statuses_.clear();
    const std::size_t requests = slow_server.request_count();
    w.url_entry()->setText(QString::fromStdString(slow_server.url("/trickle.json")));
    w.url_entry()->setFocus();
    QTest::keyClick(w.url_entry(), Qt::Key_Return);
    ASSERT_TRUE(slow_server.wait_for_requests(requests + 1));
    EXPECT_TRUE(w.is_loading());
    EXPECT_FALSE(w.load_button()->isVisible());
    EXPECT_FALSE(w.load_button()->isEnabled());
    ASSERT_TRUE(w.cancel_button()->isVisible());
    EXPECT_TRUE(w.cancel_button()->isEnabled());
    EXPECT_EQ(w.cancel_button()->text(), QStringLiteral("Cancel"));

    c.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.is_loading(); }, WAIT_MS));
    settle();
    // The live race's own reports (a push's summary) may come after it; the cancel was said.
    EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), QStringLiteral("Load cancelled.")),
              statuses_.end())
        << w.status_label()->text().toStdString();
    EXPECT_TRUE(w.load_button()->isVisible());
    EXPECT_TRUE(w.load_button()->isEnabled());
    EXPECT_FALSE(w.cancel_button()->isVisible());
    EXPECT_EQ(w.forwarder().race().race_json_url(), server_.url("/live.json"));
    EXPECT_EQ(first_mark_name(), race_mark);
    EXPECT_EQ(w.live_label()->text(), LIVE);
    EXPECT_TRUE(move_reaches(expedition));
  }
  // Escape with no load under way cancels nothing (the live race may still report its pushes).
  statuses_.clear();
  QTest::keyClick(w.url_entry(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(std::find(statuses_.begin(), statuses_.end(), QStringLiteral("Load cancelled.")),
            statuses_.end());
  EXPECT_EQ(w.forwarder().race().race_json_url(), server_.url("/live.json"));
}

// --- The Expedition link set up after the load -------------------------------------------------

TEST_F(HonestStatus, ANewLinkGetsTheCourseAtOnceAndSendCourseAgainRepeatsIt) {
  server_.route("/classes.json", test::respond(200, read_fixture("race_classes.json")));
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(w.resend_button()->text(), QStringLiteral("Send course again"));
  EXPECT_FALSE(w.resend_button()->isEnabled()) << "no race loaded";
  load(server_.url("/classes.json"));
  EXPECT_TRUE(w.resend_button()->isEnabled());
  const std::string course = ExpeditionUDP::create_course_sentence("TT") + "\r\n";
  const auto course_sent = [&](UdpListener& expedition) {
    if (!expedition.wait_for_bytes(course, std::chrono::milliseconds(WAIT_MS))) return false;
    // The course's marks follow it, then the push's summary.
    if (!status_seen([](const QString& t) { return t.startsWith(QStringLiteral("Sent ")); })) return false;
    settle();
    const auto sent = sentences(expedition);
    return sent.size() >= 2 && sent.front() == course;
  };

  // As the Settings dialog applies them: the settings changed, then the link made anew.
  const auto apply_link = [&](UdpListener& expedition) {
    w.config()["udp"] = link_to(expedition);
    w.apply_outputs();
  };
  struct Case {
    const char* shows;
    bool new_listener;  // a link to a port of its own; else the link as it is
    std::function<void(UdpListener&)> act;
  };
  const std::vector<Case> cases = {
      {"the link switched on", true, apply_link},
      {"the port changed", true, apply_link},
      {"Send course again clicked", false,
       [&](UdpListener&) { QTest::mouseClick(w.resend_button(), Qt::LeftButton); }},
      {"Ctrl+R", false,
       [&](UdpListener&) {
         w.show();
         w.activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
         QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
       }},
  };
  std::unique_ptr<UdpListener> expedition;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    if (c.new_listener) expedition = std::make_unique<UdpListener>();
    expedition->clear();
    statuses_.clear();
    c.act(*expedition);
    EXPECT_TRUE(course_sent(*expedition)) << ::testing::PrintToString(sentences(*expedition));
  }

  // Without a race there is nothing to send: the button stays off and the link gets heartbeats only.
  QuaymarkLiteApp& fresh = open_window();
  UdpListener idle;
  fresh.config()["udp"] = link_to(idle);
  fresh.apply_outputs();
  ASSERT_TRUE(idle.wait_for_bytes(HEARTBEAT.toStdString()));
  QTest::keyClick(&fresh, Qt::Key_R, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(fresh.resend_button()->isEnabled());
  EXPECT_TRUE(sentences(idle).empty());
}

}  // namespace
}  // namespace quaymark
