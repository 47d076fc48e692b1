// Faults seen through the main window: failing document servers, Expedition peers that fail, a
// settings file that cannot be saved, and a program killed while it saves.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/class_live_controls.hpp"
#include "main_lite/console_panel.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/theme.hpp"
#include "settings/settings_json.hpp"
#include "support/http_server.hpp"
#include "support/network_guard.hpp"
#include "support/quiet_prompts.hpp"
#include "support/settings_saver.hpp"
#include "support/udp_listener.hpp"
#include "support/window_test_support.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::TestHttpServer;
using test::UdpListener;

constexpr int WAIT_MS = 10000;
const QString HEARTBEAT = QStringLiteral("#S,HEARTBEAT*04");
const QString UDP_OFF = QStringLiteral("UDP not configured \u2013 open Settings to connect to Expedition.");

using test::colour_of;
using test::read_fixture;

using QuietPrompts = quaymark::test::QuietPrompts;

std::uint16_t free_udp_port() {
  UdpListener probe;  // the port is free again once the probe is gone
  return probe.port();
}

class WindowFaults : public test::WindowFixture<QuietPrompts> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    server_.route("/race.json", test::respond(200, read_fixture("race_classes.json")));
    options_.timings.document_timeout_s = 1.5;
    options_.timings.heartbeat = std::chrono::hours(1);  // the ticks come only when the test gives them
  }

  QString folder() const { return appdata_.folder(); }

  // One heartbeat, as the forwarder's timer gives it, and what the window makes of it.
  void beat() {
    window_->forwarder().start_heartbeat();
    settle();
  }

  std::vector<QString> mark_names() const {
    const MarksTableModel* model = window_->marks_panel()->model();
    std::vector<QString> names;
    for (int r = 0; r < model->rowCount(); ++r) names.push_back(model->index(r, 0).data().toString());
    return names;
  }

  QString console_text() const { return window_->console_panel()->text_box()->toPlainText(); }
  bool console_has_line(const QString& sentence) const {
    const QRegularExpression line(
        QStringLiteral("^\\[[0-9:.]+\\] ") + QRegularExpression::escape(sentence) + QStringLiteral("$"),
        QRegularExpression::MultilineOption);
    return line.match(console_text()).hasMatch();
  }

  void set_link(const std::string& host, int tx_port, std::optional<int> rx_port) {
    json::object udp{{"enabled", true}, {"host", host}, {"tx_port", tx_port}};
    if (rx_port) udp["rx_port"] = *rx_port;
    write_settings(json::object{{"udp", udp}});
  }

  TestHttpServer server_;
};

const std::vector<QString> RACE_MARKS = {QStringLiteral("Gate 1"), QStringLiteral("Gate 2"),
                                         QStringLiteral("Pin"), QStringLiteral("Windward")};

// --- The race document -------------------------------------------------------------------------

TEST_F(WindowFaults, AFailedLoadShowsWhyAndKeepsTheShownRace) {
  test::ScriptedResponse stalled = test::respond(200, read_fixture("race_classes.json"));
  stalled.bytes_before_stall = 10;
  stalled.stall = std::chrono::milliseconds(6000);
  server_.route("/stall.json", stalled);
  server_.route("/401.json", test::respond(401));
  server_.route("/array.json", test::respond(200, "[1, 2]"));
  server_.route("/utf8.json", test::respond(200, "{\"name\": \"\xFF\"}"));

  struct Case {
    const char* shows;
    std::string path;
    QString status;  // the whole text, or its start when `prefix`
    bool prefix = false;
  };
  const QString failed = QStringLiteral("Failed to fetch race JSON: ");
  const std::vector<Case> cases = {
      {"missing document", "/gone.json", failed + QStringLiteral("HTTP 404 Not Found fetching race JSON.")},
      {"password-protected race", "/401.json",
       failed +
           QStringLiteral(
               "Server returned 401 Unauthorized.\nThis race may be password-protected or the event "
               "may have expired.\nURL: ") +
           QString::fromStdString(server_.url("/401.json"))},
      {"a body that stalls", "/stall.json",
       failed + QStringLiteral("Timed out: no data from the server for 1.5 s.")},
      {"an array at the top", "/array.json",
       failed + QStringLiteral("The race document is not a JSON object.")},
      {"invalid UTF-8", "/utf8.json",
       failed + QStringLiteral("The race document is not valid UTF-8: byte 0xFF"), true},
  };

  QuaymarkLiteApp& w = open_window();
  load(server_.url("/race.json"));
  ASSERT_EQ(mark_names(), RACE_MARKS);
  // The push after that load reports last, from its own thread; let it finish first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.status_label()->text() == UDP_OFF; }, WAIT_MS));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    const std::string link = server_.url(c.path);
    load(link);
    const QString status = w.status_label()->text();
    if (c.prefix) {
      EXPECT_TRUE(status.startsWith(c.status)) << status.toStdString();
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(mark_names(), RACE_MARKS) << "the previous race is still shown";
    EXPECT_EQ(w.forwarder().race().race_json_url(), server_.url("/race.json"));
    EXPECT_TRUE(w.load_button()->isEnabled());
    EXPECT_TRUE(w.class_row()->isEnabled());
    EXPECT_EQ(saved_settings().at("url"), json::value(link)) << "the link is remembered all the same";
  }
  EXPECT_TRUE(prompts_.shown.empty()) << "the status line says it; no message box";
}

// --- The settings file -------------------------------------------------------------------------

TEST_F(WindowFaults, SettingsThatCannotBeSavedLastForTheRun) {
  struct Case {
    const char* shows;
    std::function<void(const QString& folder, const QString& file)> prepare;
    std::function<bool(const QString& folder, const QString& file)> untouched;
  };
  const std::vector<Case> cases = {
      {"the settings folder is a file",
       [](const QString& dir, const QString&) {
         QFile blocker(dir);
         ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         blocker.write("not a folder");
       },
       [](const QString& dir, const QString&) {
         QFile blocker(dir);
         return QFileInfo(dir).isFile() && blocker.open(QIODevice::ReadOnly) &&
                blocker.readAll() == "not a folder";
       }},
      {"settings.json is a folder",
       [](const QString&, const QString& file) {
         ASSERT_TRUE(QDir().mkpath(file));
         QFile inside(QDir(file).filePath(QStringLiteral("keep.txt")));
         ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
       },
       [](const QString&, const QString& file) {
         return QFileInfo(file).isDir() && QFileInfo::exists(QDir(file).filePath(QStringLiteral("keep.txt")));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    QTemporaryDir appdata;
    qputenv("APPDATA", appdata.path().toUtf8());
    const QString dir = QDir(appdata.path()).filePath(QStringLiteral("QUAYMARKLite"));
    const QString file = QDir(dir).filePath(QStringLiteral("settings.json"));
    c.prepare(dir, file);

    QuaymarkLiteApp& w = open_window();
    EXPECT_EQ(w.url_entry()->text(), QString()) << "empty settings";
    // What cannot be read as a file is said, and left as it is.
    const QString start = w.status_label()->text();
    if (c.shows == std::string("settings.json is a folder")) {
      EXPECT_EQ(start,
                QStringLiteral("Settings file could not be read (it is a folder); it was left as it is and "
                               "defaults are used."));
    } else {
      EXPECT_EQ(start, QStringLiteral("No race loaded."));
    }
    const bool dark = w.is_dark();
    w.toggle_theme();
    EXPECT_NE(w.is_dark(), dark);
    EXPECT_EQ(w.config().at("theme"), json::value(dark ? "light" : "dark")) << "kept in memory";
    const std::string link = server_.url("/race.json");
    load(link);
    EXPECT_EQ(mark_names(), RACE_MARKS) << "the window works on";
    EXPECT_EQ(w.config().at("url"), json::value(link));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !statuses_.empty() && statuses_.back() == UDP_OFF; }, WAIT_MS));
    const auto loaded = std::find_if(statuses_.begin(), statuses_.end(), [](const QString& text) {
      return text.startsWith(QStringLiteral("Loaded: Bay Race 1"));
    });
    ASSERT_NE(loaded, statuses_.end()) << w.status_label()->text().toStdString();
    EXPECT_EQ(
        std::vector<QString>(loaded + 1, statuses_.end()),
        (std::vector<QString>{QStringLiteral("No WebSocket data servers found in race data."), UDP_OFF}));
    QTest::mouseClick(w.close_button(), Qt::LeftButton);
    EXPECT_EQ(end_calls_, 1) << "Close ends the program although its save fails";
    end_calls_ = 0;
    EXPECT_TRUE(c.untouched(dir, file));

    QuaymarkLiteApp& again = open_window();
    EXPECT_EQ(again.url_entry()->text(), QString()) << "nothing was saved";
    EXPECT_TRUE(prompts_.shown.empty());
  }
}

TEST_F(WindowFaults, ReadOnlySettingsFolder) {
  write_settings(json::object{{"url", "https://example.org/kept.json"}});
  QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  QFile::setPermissions(settings_path(), QFileDevice::ReadOwner);
  struct Restore {
    QString dir;
    ~Restore() {
      QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
  } restore{folder()};
  {
    QFile probe(QDir(folder()).filePath(QStringLiteral("probe")));
    if (probe.open(QIODevice::WriteOnly)) {
      probe.remove();
      // Root, or a system without these permissions: covered by the cases above, whose folders
      // cannot be written by anyone.
      GTEST_SKIP() << "this user may write a read-only folder";
    }
  }
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(w.url_entry()->text(), QStringLiteral("https://example.org/kept.json")) << "read all the same";
  load(server_.url("/race.json"));
  EXPECT_EQ(mark_names(), RACE_MARKS);
  EXPECT_EQ(saved_settings().at("url"), json::value("https://example.org/kept.json")) << "the old file stays";
}

TEST_F(WindowFaults, KilledInTheMiddleOfSavesLeavesWholeSettings) {
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("APPDATA"), appdata_.appdata());
  long long first_round = 1;
  long long last_seen = 0;
  constexpr int KILLS = 25;
  for (int kill = 0; kill < KILLS; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    QProcess saver;
    saver.setProcessEnvironment(environment);
    saver.start(QStringLiteral(QM_SETTINGS_SAVER), {QString::number(first_round)});
    ASSERT_TRUE(saver.waitForStarted(WAIT_MS));
    // After its first whole save the saver is in the middle of later ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.canReadLine() || saver.waitForReadyRead(100); }, WAIT_MS));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    saver.kill();
    ASSERT_TRUE(saver.waitForFinished(WAIT_MS));

    QFile f(settings_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const json::object saved = parse_settings(f.readAll().toStdString());
    ASSERT_TRUE(saved.contains("round")) << "the file parses and is whole";
    const long long round = saved.at("round").to_number<long long>();
    EXPECT_EQ(saved, test::saver_settings(round)) << "the settings of one save, not a mix";
    EXPECT_GE(round, first_round) << "never older than the last finished save";
    EXPECT_GT(round, last_seen);
    last_seen = round;
    first_round = round + 1000;
  }

  // The program starts on the surviving file.
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(w.url_entry()->text().toStdString(),
            "https://example.org/round-" + std::to_string(last_seen) + ".json");
}

// --- The Expedition link -----------------------------------------------------------------------

TEST_F(WindowFaults, ReceivePortTakenStillSendsAndSaysSo) {
  UdpListener expedition;
  UdpListener occupant;
  set_link("127.0.0.1", expedition.port(), occupant.port());
  QuaymarkLiteApp& w = open_window();
  EXPECT_TRUE(test::udp_status_label(w)->text().startsWith(
      QStringLiteral("UDP \u2192 127.0.0.1:%1  \u2014 cannot listen on UDP port %2: ")
          .arg(expedition.port())
          .arg(occupant.port())))
      << test::udp_status_label(w)->text().toStdString();
  EXPECT_TRUE(expedition.wait_for_bytes("#S,HEARTBEAT*04\r\n"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return console_has_line(HEARTBEAT); }, WAIT_MS));
  ASSERT_TRUE(test::expedition_sink(w)->link());
  EXPECT_FALSE(test::expedition_sink(w)->link()->is_listening());
  load(server_.url("/race.json"));
  EXPECT_EQ(mark_names(), RACE_MARKS);
}

// Nothing that did not go out is shown as sent: the window says the name does not resolve.
TEST_F(WindowFaults, HostThatDoesNotResolveIsSaidAndNothingIsShownAsSent) {
  if (!test::loopback_only_network())
    GTEST_SKIP() << "a failing lookup would query the resolver off this machine";
  set_link("no-such-host.invalid", 10110, std::nullopt);
  QuaymarkLiteApp& w = open_window();
  const QString cannot = QStringLiteral("Cannot resolve host 'no-such-host.invalid': ");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::any_of(statuses_.begin(), statuses_.end(),
                           [&](const QString& t) { return t.startsWith(cannot); });
      },
      WAIT_MS));
  // The link label turns red and says why.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return test::udp_status_label(w)->text().startsWith(QStringLiteral(
            "UDP \u2192 no-such-host.invalid:10110  \u2014 cannot resolve host 'no-such-host.invalid': "));
      },
      WAIT_MS));
  EXPECT_EQ(colour_of(test::udp_status_label(w)), tone_name(TextTone::error, true));
  beat();
  load(server_.url("/race.json"));
  EXPECT_EQ(mark_names(), RACE_MARKS);
  EXPECT_FALSE(console_text().contains(HEARTBEAT)) << "a heartbeat that went nowhere is not shown";
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CB EXP"));
  EXPECT_TRUE(prompts_.shown.empty());
}

TEST_F(WindowFaults, ExpeditionNotListeningThenAnswering) {
  UdpListener expedition;  // answers only; nothing listens on the send port
  const std::uint16_t rx = free_udp_port();
  set_link("127.0.0.1", free_udp_port(), rx);
  QuaymarkLiteApp& w = open_window();
  for (int tick = 0; tick < 10; ++tick) beat();  // each draws a port-unreachable
  ASSERT_TRUE(QTest::qWaitFor([&] { return console_text().count(HEARTBEAT) == 11; }, WAIT_MS));
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CB EXP"));
  ASSERT_TRUE(test::expedition_sink(w)->link()->is_listening()) << "the errors did not end the listener";
  expedition.send_to(rx, "#ACK,HB\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return console_has_line(QStringLiteral("#ACK,HB")); }, WAIT_MS));
  beat();
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CF EXP"));
}

// Expedition on this machine may answer from the machine's own address: for a loopback host
// that reply counts.
TEST_F(WindowFaults, ReplyFromTheMachinesOwnAddressCountsForALoopbackHost) {
  const std::string own = test::non_loopback_local_address();
  if (own.empty()) GTEST_SKIP() << "no address besides loopback on this machine";
  UdpListener expedition;
  const std::uint16_t rx = free_udp_port();
  set_link("127.0.0.1", expedition.port(), rx);
  QuaymarkLiteApp& w = open_window();
  UdpListener::send_from(own, rx, "#ACK,own-address\r\n", "127.0.0.1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return console_has_line(QStringLiteral("#ACK,own-address")); }, WAIT_MS));
  beat();
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CF EXP")) << "the reply counts";
}

}  // namespace
}  // namespace quaymark
