// The main window driven through its widgets and operations, against a local document server and
// a real UDP listener standing in for Expedition.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/about_dialog.hpp"
#include "main_lite/class_live_controls.hpp"
#include "main_lite/console_panel.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/settings_dialog.hpp"
#include "main_lite/theme.hpp"
#include "main_lite/toggle_switch.hpp"
#include "settings/settings_json.hpp"
#include "support/http_server.hpp"
#include "support/settings_fields.hpp"
#include "support/udp_listener.hpp"
#include "support/window_test_support.hpp"
#include "support/ws_server.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::TestHttpServer;
using test::UdpListener;

constexpr int WAIT_MS = 10000;
const QString EM_DASH = QString(QChar(0x2014));
const QString UDP_OFF = QStringLiteral("UDP not configured \u2013 open Settings to connect to Expedition.");
const QString RENEWAL_PROBE = QStringLiteral("renewal probe");
// A short renewal of the live feed, so that tests see several; still some times the indicator's
// refresh delay, so that the time between renewals shows.
constexpr std::chrono::milliseconds SHORT_RENEWAL{4 * LIVE_REFRESH_DELAY_MS};

using test::colour_of;
using test::read_fixture;

test::ScriptedResponse body(std::string text) {
  test::ScriptedResponse response;
  response.body = std::move(text);
  return response;
}

struct RecordingPrompts : UserPrompts {
  struct Shown {
    std::string kind;
    QString title;
    QString text;
  };
  std::vector<Shown> shown;
  std::vector<QUrl> opened;

  void warning(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"warning", title, text});
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"information", title, text});
  }
  void error(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"error", title, text});
  }
  QString save_path;  // what the save dialog answers; empty: the user cancels
  QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override {
    shown.push_back({"save", {}, {}});
    return save_path;
  }
  void open_url(const QUrl& url) override { opened.push_back(url); }
};

// Each test has its own settings folder, its own document server and its own window.
class WindowTest : public test::WindowFixture<RecordingPrompts> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    server_.route("/classes.json", body(read_fixture("race_classes.json")));
    server_.route("/historical.json", body(read_fixture("race_historical.json")));
  }

  // `options_` as the test has set it, in the appearance the system is said to have.
  QuaymarkLiteApp& open_window(QString system_appearance = QStringLiteral("dark")) {
    WindowOptions options = options_;
    options.system_appearance = std::move(system_appearance);
    options.end_process = [this] { ++end_calls_; };
    return open_window_with(std::move(options));
  }
  // One heartbeat, as the forwarder's timer gives it, and what the window makes of it.
  void beat() {
    window_->forwarder().start_heartbeat();
    settle();
  }
  // Waits for the load's last status text: the push's, which finds no Expedition link.
  bool load_reported() {
    return QTest::qWaitFor([&] { return !statuses_.empty() && statuses_.back() == UDP_OFF; }, WAIT_MS);
  }
  // Whether a renewal of the live feed comes within `wait_ms`: each one tells the window, which
  // then redraws the live indicator over the probe text put there first. Any redraw already on
  // its way is let through before.
  bool renewal_within(int wait_ms) {
    settle();
    if (!QTest::qWaitFor([&] { return !window_->shared()->_live_refresh_pending.load(); }, WAIT_MS))
      return false;
    window_->marks_panel()->set_live_state(RENEWAL_PROBE, QStringLiteral("#123456"));
    return QTest::qWaitFor([&] { return window_->live_label()->text() != RENEWAL_PROBE; }, wait_ms);
  }

  std::vector<std::vector<QString>> table_texts() const {
    const MarksTableModel* model = window_->marks_panel()->model();
    std::vector<std::vector<QString>> rows;
    for (int r = 0; r < model->rowCount(); ++r) {
      std::vector<QString> row;
      for (int c = 0; c < model->columnCount(); ++c) row.push_back(model->index(r, c).data().toString());
      rows.push_back(row);
    }
    return rows;
  }

  TestHttpServer server_;
};

TEST_F(WindowTest, FirstStartWithoutSettingsFile) {
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("QUAYMARK Lite  v2.1"));
  EXPECT_EQ(w.url_entry()->text(), QString());
  EXPECT_EQ(w.url_entry()->placeholderText(),
            QStringLiteral("Paste TracTrac viewer or race-JSON URL here\u2026"));
  EXPECT_EQ(w.status_label()->text(), QStringLiteral("No race loaded."));
  EXPECT_EQ(w.live_label()->text(), QStringLiteral("\u25CB Not started"));
  EXPECT_EQ(colour_of(w.live_label()), QStringLiteral("#9aa0a6"));
  EXPECT_TRUE(w.class_row()->isHidden());
  EXPECT_TRUE(w.is_dark());
  EXPECT_EQ(w.theme_switch()->text(), QStringLiteral("Dark"));
  EXPECT_EQ(test::udp_status_label(w)->text(),
            QStringLiteral("UDP not configured \u2013 open Settings to connect to Expedition."));
  EXPECT_EQ(colour_of(test::udp_status_label(w)), QStringLiteral("#ff9800"));
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CB EXP"));
  EXPECT_EQ(colour_of(w.exp_indicator()), QStringLiteral("#9aa0a6"));
  EXPECT_EQ(w.tabs()->tabText(0), QStringLiteral("Marks"));
  EXPECT_EQ(w.tabs()->currentIndex(), 0);
  EXPECT_EQ(w.marks_panel()->model()->rowCount(), 0);
  const QHeaderView* header = w.marks_panel()->table()->horizontalHeader();
  const std::vector<int> fixed_widths = {header->sectionSize(1), header->sectionSize(2),
                                         header->sectionSize(3), header->sectionSize(4),
                                         header->sectionSize(5)};
  EXPECT_EQ(fixed_widths, (std::vector<int>{120, 120, 60, 68, 60}));
  EXPECT_TRUE(w.age_ticker_pending());
  settle();
  EXPECT_FALSE(w.forwarder().heartbeat_running());
  EXPECT_NE(w.logo_label(), nullptr);
  EXPECT_FALSE(QFileInfo::exists(settings_path())) << "the file appears at the first save";

  w.toggle_theme();
  EXPECT_EQ(saved_settings(), (json::object{{"theme", "light"}}));
  // Every toned text takes the light appearance's colour, dark enough to read on its background.
  EXPECT_EQ(colour_of(w.live_label()), tone_name(TextTone::muted, false));
  EXPECT_EQ(colour_of(test::udp_status_label(w)), tone_name(TextTone::problem, false));
  EXPECT_EQ(colour_of(w.exp_indicator()), tone_name(TextTone::muted, false));
  EXPECT_EQ(colour_of(w.status_label()), tone_name(TextTone::muted, false));
  w.toggle_theme();
  EXPECT_EQ(colour_of(test::udp_status_label(w)), QStringLiteral("#ff9800")) << "and back";
}

TEST_F(WindowTest, AppearanceAtStart) {
  struct Case {
    const char* what;
    const char* settings;
    const char* system;
    bool dark;
  };
  const std::vector<Case> cases = {
      {"saved light beats a dark system", R"({"theme": "light"})", "dark", false},
      {"saved dark beats a light system", R"({"theme": "dark"})", "light", true},
      {"a differently spelled value is ignored", R"({"theme": "Light"})", "dark", true},
      {"a value of another type is ignored", R"({"theme": 1})", "light", false},
      {"no setting follows the system", "{}", "light", false},
  };
  for (const auto& c : cases) {
    write_settings(c.settings);
    QuaymarkLiteApp& w = open_window(QString::fromLatin1(c.system));
    EXPECT_EQ(w.is_dark(), c.dark) << c.what;
    EXPECT_EQ(w.theme_switch()->isChecked(), c.dark) << c.what;
    EXPECT_EQ(w.theme_switch()->text(), c.dark ? QStringLiteral("Dark") : QStringLiteral("Light")) << c.what;
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).lightness() < 128, c.dark) << c.what;
  }
}

TEST_F(WindowTest, ToggleTwiceReturnsAndSavesEachTime) {
  write_settings(R"({"keep": {"me": [1, 2.5]}, "theme": "dark"})");
  QuaymarkLiteApp& w = open_window();
  QTest::mouseClick(w.theme_switch(), Qt::LeftButton);
  EXPECT_FALSE(w.is_dark());
  EXPECT_FALSE(w.theme_switch()->isChecked());
  EXPECT_EQ(w.theme_switch()->text(), QStringLiteral("Light"));
  EXPECT_EQ(saved_settings(), json::parse(R"({"keep": {"me": [1, 2.5]}, "theme": "light"})").as_object());
  QTest::mouseClick(w.theme_switch(), Qt::LeftButton);
  EXPECT_TRUE(w.is_dark());
  EXPECT_EQ(w.theme_switch()->text(), QStringLiteral("Dark"));
  EXPECT_EQ(saved_settings(), json::parse(R"({"keep": {"me": [1, 2.5]}, "theme": "dark"})").as_object());
}

TEST_F(WindowTest, MalformedSettingsStartLikeNone) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"broken JSON", "{\"url\": "},
      {"an array", "[\"url\"]"},
      {"members of the wrong shapes", R"({"url": 5, "udp": "on", "class_by_race": [1], "theme": null})"},
  };
  for (const auto& [what, text] : cases) {
    write_settings(text);
    QuaymarkLiteApp& w = open_window();
    EXPECT_EQ(w.url_entry()->text(), QString()) << what;
    EXPECT_EQ(test::udp_status_label(w)->text(),
              QStringLiteral("UDP not configured \u2013 open Settings to connect to Expedition."))
        << what;
  }
}

TEST_F(WindowTest, SavedLinkIsShownButNotLoaded) {
  const std::string link = server_.url("/classes.json");
  write_settings("{\"url\": \"" + link + "\"}");
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(w.url_entry()->text().toStdString(), link);
  EXPECT_EQ(w.url_last().toStdString(), link);
  QTest::qWait(200);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(w.status_label()->text(), QStringLiteral("No race loaded."));
}

TEST_F(WindowTest, LoadWithOnlyBlanksWarnsAndChangesNothing) {
  QuaymarkLiteApp& w = open_window();
  w.url_entry()->setText(QStringLiteral("  \t "));
  QTest::keyClick(w.url_entry(), Qt::Key_Return);
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].kind, "warning");
  EXPECT_EQ(prompts_.shown[0].title, QStringLiteral("QUAYMARK Lite  v2.1"));
  EXPECT_EQ(prompts_.shown[0].text, QStringLiteral("Please paste a TracTrac viewer or race-JSON URL."));
  EXPECT_TRUE(w.load_button()->isEnabled());
  EXPECT_EQ(w.status_label()->text(), QStringLiteral("No race loaded."));
  EXPECT_FALSE(QFileInfo::exists(settings_path()));
}

TEST_F(WindowTest, LoadShowsTheMarksInListOrder) {
  QuaymarkLiteApp& w = open_window();
  const std::string link = server_.url("/classes.json");
  load("  " + link + "\n");
  ASSERT_TRUE(load_reported()) << w.status_label()->text().toStdString();
  const std::vector<QString> shown = {
      QStringLiteral("Loading\u2026"),
      QStringLiteral("Fetching race data\u2026"),
      // Whatever ran before stops only once the new race is in.
      QStringLiteral("Live updates stopped."),
      QStringLiteral("Loaded: Bay Race 1 \u2014 4 marks (2 static, 2 need live feed), 2 boats"),
      QStringLiteral("No WebSocket data servers found in race data."),
      UDP_OFF,
  };
  EXPECT_EQ(statuses_, shown);
  EXPECT_EQ(w.status_label()->text(), UDP_OFF);
  EXPECT_EQ(saved_settings().at("url"), json::value(link));
  EXPECT_EQ(w.url_last().toStdString(), link);

  const QString live = QStringLiteral("live");
  // The last column is the place in the course: the route passes the pin, the gate, the windward mark.
  const std::vector<std::vector<QString>> expected = {
      {QStringLiteral("Gate 1"), QStringLiteral("50.123457"), QStringLiteral("-4.250000"),
       QStringLiteral("static"), EM_DASH, QStringLiteral("2")},
      {QStringLiteral("Gate 2"), EM_DASH, EM_DASH, live, EM_DASH, QStringLiteral("3")},
      {QStringLiteral("Pin"), QStringLiteral("50.500000"), QStringLiteral("-4.500000"),
       QStringLiteral("static"), EM_DASH, QStringLiteral("1")},
      {QStringLiteral("Windward"), EM_DASH, EM_DASH, live, EM_DASH, QStringLiteral("4")},
  };
  EXPECT_EQ(table_texts(), expected);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("QUAYMARK Lite  v2.1 \u2014 Bay Race 1"));
  const auto* model = w.marks_panel()->model();
  const std::vector<QString> headers = {QStringLiteral("Mark"),     QStringLiteral("Lat"),
                                        QStringLiteral("Lon"),      QStringLiteral("Type"),
                                        QStringLiteral("Last Upd"), QStringLiteral("Course")};
  ASSERT_EQ(model->columnCount(), 6);
  for (int c = 0; c < 6; ++c)
    EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), headers[static_cast<std::size_t>(c)]);

  // No live servers in this race: the feed cannot start (its renewal is seen in the renewal tests).
  EXPECT_EQ(w.live_label()->text(), QStringLiteral("\u25CB Not live"));
  EXPECT_EQ(colour_of(w.live_label()), QStringLiteral("#9aa0a6"));
}

TEST_F(WindowTest, LivePositionsReachTheTableCoalesced) {
  QuaymarkLiteApp& w = open_window();
  load(server_.url("/classes.json"));
  MarksTableModel* model = w.marks_panel()->model();
  QSignalSpy resets(model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

  // A burst from the feed's side, while the UI thread is not looking: one refresh, newest values.
  Forwarder& forwarder = w.forwarder();
  std::thread feed([&forwarder] {
    for (int i = 0; i <= 500; ++i) {
      forwarder.report_position("6b000000-0000-4000-8000-000000000004", 51.0 + i * 1e-4, -3.5, 1000 + i);
    }
  });
  feed.join();
  // The age ticker also reports changes (of its own column); only position updates count here.
  const auto position_updates = [&] {
    std::vector<std::pair<int, int>> spans;
    for (const auto& signal : changes) {
      const auto first = signal.at(0).value<QModelIndex>();
      const auto last = signal.at(1).value<QModelIndex>();
      if (first.column() != MarksTableModel::AgeColumn) spans.emplace_back(first.column(), last.column());
    }
    return spans;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return !position_updates().empty(); }, WAIT_MS));
  QTest::qWait(150);
  const std::vector<std::pair<int, int>> one_update = {
      {MarksTableModel::LatColumn, MarksTableModel::LonColumn}};
  EXPECT_EQ(position_updates(), one_update) << "one refresh, of Lat and Lon only";
  EXPECT_EQ(resets.count(), 0) << "same marks in the same order: updated in place";
  EXPECT_EQ(table_texts()[3][1], QStringLiteral("51.050000"));
  EXPECT_EQ(table_texts()[3][2], QStringLiteral("-3.500000"));

  w.age_tick();
  EXPECT_EQ(table_texts()[3][4], QStringLiteral("0s"));
  EXPECT_EQ(table_texts()[0][4], EM_DASH) << "a document position has no age";
  EXPECT_TRUE(w.age_ticker_pending());
}

TEST_F(WindowTest, AgeTextIsCutTowardZero) {
  struct Case {
    const char* what;
    std::optional<double> last_update;
    double now;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"never updated", std::nullopt, 100.0, "\u2014"},
      {"4.9 seconds", 95.1, 100.0, "4s"},
      {"just now", 100.0, 100.0, "0s"},
      {"clock set back", 103.5, 100.0, "-3s"},
      {"less than a second into the future", 100.4, 100.0, "0s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_age(c.last_update, c.now), QString::fromUtf8(c.text)) << c.what;
  EXPECT_EQ(format_coordinate(-0.0000004), QStringLiteral("-0.000000"));
  EXPECT_EQ(format_coordinate(179.9999995), QStringLiteral("180.000000"));
}

TEST_F(WindowTest, ReturnDuringALoadDoesNothing) {
  test::ScriptedResponse slow = body(read_fixture("race_classes.json"));
  slow.stall = std::chrono::milliseconds(1500);
  slow.bytes_before_stall = 10;
  server_.route("/slow.json", slow);
  QuaymarkLiteApp& w = open_window();
  w.url_entry()->setText(QString::fromStdString(server_.url("/slow.json")));
  QTest::keyClick(w.url_entry(), Qt::Key_Return);
  EXPECT_FALSE(w.load_button()->isEnabled());
  EXPECT_TRUE(w.load_button()->isHidden());
  EXPECT_FALSE(w.cancel_button()->isHidden()) << "Cancel takes its place";
  EXPECT_FALSE(w.class_row()->isEnabled()) << "no class change while the race is replaced";
  EXPECT_EQ(w.status_label()->text(), QStringLiteral("Loading\u2026"));
  ASSERT_TRUE(server_.wait_for_requests(1));
  QTest::keyClick(w.url_entry(), Qt::Key_Return);
  QTest::keyClick(w.url_entry(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.load_button()->isEnabled(); }, WAIT_MS));
  QTest::qWait(100);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(w.marks_panel()->model()->rowCount(), 4);
  EXPECT_TRUE(w.class_row()->isEnabled());
}

TEST_F(WindowTest, FailedLoadKeepsThePreviousRace) {
  options_.live_renewal = SHORT_RENEWAL;
  QuaymarkLiteApp& w = open_window();
  load(server_.url("/historical.json"));
  ASSERT_EQ(w.marks_panel()->model()->rowCount(), 1);
  EXPECT_EQ(w.live_label()->text(), QStringLiteral("\u25CB Historical"));
  ASSERT_TRUE(load_reported());
  EXPECT_EQ(colour_of(w.status_label()), tone_name(TextTone::muted, true));
  EXPECT_FALSE(renewal_within(5 * SHORT_RENEWAL.count())) << "no renewal for an archived race";
  EXPECT_EQ(w.live_label()->text(), RENEWAL_PROBE);

  const std::string missing = server_.url("/missing.json");
  load(missing);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w.status_label()->text().startsWith(QStringLiteral("Failed to fetch race JSON: ")); },
      WAIT_MS));
  EXPECT_EQ(colour_of(w.status_label()), tone_name(TextTone::error, true)) << "a failure in the error tone";
  EXPECT_EQ(saved_settings().at("url"), json::value(missing));
  EXPECT_EQ(table_texts().at(0).at(0), QStringLiteral("Buoy"));
  EXPECT_EQ(w.live_label()->text(), QStringLiteral("\u25CB Historical"));
  EXPECT_FALSE(renewal_within(5 * SHORT_RENEWAL.count()));
}

TEST_F(WindowTest, ClassMenuSortsByCodePointAndRemembersTheChoice) {
  const std::string link = server_.url("/classes.json");
  {
    QuaymarkLiteApp& w = open_window();
    load(link);
    ASSERT_FALSE(w.class_row()->isHidden());
    EXPECT_EQ(w.class_row()->entries(),
              (QStringList{QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(w.class_row()->shown_text(), QStringLiteral("A"))
        << "the forwarder's choice after a first load";

    // Choosing the class that is already selected saves nothing.
    const QByteArray before = [&] {
      QFile f(settings_path());
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    w.on_class_selected(QStringLiteral("A"));
    w.on_class_selected(QStringLiteral("no such class"));
    QFile f(settings_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);

    // The user picks "b" through the menu.
    QComboBox* menu = w.class_row()->menu();
    QSignalSpy chosen(w.class_row(), &ClassRow::class_chosen);
    menu->setCurrentIndex(2);
    Q_EMIT menu->activated(2);
    ASSERT_EQ(chosen.count(), 1);
    w.forwarder().sync();
    EXPECT_EQ(w.forwarder().race().selected_class_id(), std::optional<std::string>("cls-b"));
    EXPECT_EQ(saved_settings().at("class_by_race"), (json::object{{link, "cls-b"}}));
  }
  // A later run restores it for the same race document.
  QuaymarkLiteApp& again = open_window();
  load(link);
  EXPECT_EQ(again.class_row()->shown_text(), QStringLiteral("b"));
  EXPECT_EQ(again.forwarder().race().selected_class_id(), std::optional<std::string>("cls-b"));

  // A race with one class hides the row and empties the names.
  load(server_.url("/historical.json"));
  EXPECT_TRUE(again.class_row()->isHidden());
  EXPECT_TRUE(again.class_id_by_name().empty());
}

TEST_F(WindowTest, RememberedClassThatTheRaceLacksIsIgnored) {
  const std::string link = server_.url("/classes.json");
  write_settings("{\"class_by_race\": {\"" + link + "\": \"cls-gone\"}}");
  QuaymarkLiteApp& w = open_window();
  load(link);
  EXPECT_EQ(w.class_row()->shown_text(), QStringLiteral("A"));
}

TEST_F(WindowTest, StatusMessagesDuringARenewalAreDroppedForGood) {
  options_.live_renewal = SHORT_RENEWAL;
  QuaymarkLiteApp& w = open_window();
  load(server_.url("/classes.json"));
  ASSERT_TRUE(load_reported());
  // Each renewal of this race's feed finds no data servers; the load said so once, they do not.
  const std::vector<QString> after_load = statuses_;
  ASSERT_TRUE(renewal_within(WAIT_MS));
  ASSERT_TRUE(renewal_within(WAIT_MS));
  settle();
  EXPECT_EQ(statuses_, after_load) << "not shown, and not kept for later";
  EXPECT_EQ(w.status_label()->text(), UDP_OFF);
  EXPECT_EQ(w.live_label()->text(), QStringLiteral("\u25CB Not live"));

  // Any other report is shown, and the indicator refreshed with it.
  w.marks_panel()->set_live_state(RENEWAL_PROBE, QStringLiteral("#123456"));
  std::thread([&w] { w.on_status("Feed connected."); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.status_label()->text() == QStringLiteral("Feed connected."); },
                              WAIT_MS));
  EXPECT_EQ(w.live_label()->text(), QStringLiteral("\u25CB Not live"));
}

TEST_F(WindowTest, RenewalTickRestartsTheFeedOffTheUiThread) {
  options_.live_renewal = SHORT_RENEWAL;
  QuaymarkLiteApp& w = open_window();
  load(server_.url("/classes.json"));
  ASSERT_TRUE(load_reported());
  // The forwarder renews on its own thread, again and again; the window only shows it.
  ASSERT_TRUE(renewal_within(WAIT_MS));
  ASSERT_TRUE(renewal_within(WAIT_MS)) << "the next renewal is armed";
  EXPECT_EQ(w.live_label()->text(), QStringLiteral("\u25CB Not live"));

  // Load switches the renewal off; an archived race never starts it.
  load(server_.url("/historical.json"));
  ASSERT_TRUE(load_reported());
  EXPECT_FALSE(renewal_within(5 * SHORT_RENEWAL.count()));
  EXPECT_FALSE(w.forwarder().is_live());
}

TEST_F(WindowTest, LiveRaceShowsLiveAcrossRenewals) {
  options_.live_renewal = std::chrono::milliseconds(200);
  test::WsTestServer feed;
  json::object doc = json::parse(read_fixture("race_classes.json")).as_object();
  doc["dataservers"] = json::array{json::value(feed.url("/feed"))};
  server_.route("/live.json", body(json::serialize(doc)));
  QuaymarkLiteApp& w = open_window();
  load(server_.url("/live.json"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return w.live_label()->text() == QStringLiteral("\u25CF Live"); }, WAIT_MS));
  EXPECT_EQ(colour_of(w.live_label()), QStringLiteral("#4caf50"));
  ASSERT_TRUE(test::WsTestServer::eventually([&] { return feed.accepted() >= 1; }));

  // Each renewal is a new connection; the indicator shows Live after each.
  for (std::size_t renewed = 2; renewed <= 3; ++renewed) {
    ASSERT_TRUE(test::WsTestServer::eventually([&] { return feed.accepted() >= renewed; }))
        << "a new connection";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.live_label()->text() == QStringLiteral("\u25CF Live"); }, WAIT_MS));
    EXPECT_EQ(colour_of(w.live_label()), QStringLiteral("#4caf50"));
  }

  // A Load that brings a race stops the feed; an archived race does not start it again.
  load(server_.url("/historical.json"));
  settle();
  EXPECT_FALSE(w.forwarder().is_live());
  EXPECT_EQ(w.live_label()->text(), QStringLiteral("\u25CB Historical"));
  const std::size_t connections = feed.accepted();
  QTest::qWait(5 * 200);
  EXPECT_EQ(feed.accepted(), connections);
}

TEST_F(WindowTest, PasteTakesTheTrimmedClipboardText) {
  QuaymarkLiteApp& w = open_window();
  QClipboard* clipboard = QGuiApplication::clipboard();
  w.url_entry()->setText(QStringLiteral("kept"));
  clipboard->clear();
  QTest::mouseClick(w.paste_button(), Qt::LeftButton);
  EXPECT_EQ(w.url_entry()->text(), QStringLiteral("kept")) << "empty clipboard";
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  clipboard->setImage(image);
  QTest::mouseClick(w.paste_button(), Qt::LeftButton);
  EXPECT_EQ(w.url_entry()->text(), QStringLiteral("kept")) << "an image";
  clipboard->setText(QStringLiteral("  \n https://example.org/race.json \r\n"));
  QTest::mouseClick(w.paste_button(), Qt::LeftButton);
  EXPECT_EQ(w.url_entry()->text(), QStringLiteral("https://example.org/race.json"));
  EXPECT_EQ(server_.request_count(), 0u) << "Paste never loads";
  EXPECT_FALSE(QFileInfo::exists(settings_path())) << "nor saves";
}

TEST_F(WindowTest, EventsLinkOpensTheEventsList) {
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(w.events_link_button()->text(), QStringLiteral("https://www.tractrac.com/events-list"));
  QTest::mouseClick(w.events_link_button(), Qt::LeftButton);
  ASSERT_EQ(prompts_.opened.size(), 1u);
  EXPECT_EQ(prompts_.opened[0], QUrl(QStringLiteral("https://www.tractrac.com/events-list")));
}

TEST_F(WindowTest, CloseSavesTheLinkStopsEverythingAndEnds) {
  struct Case {
    const char* what;
    const char* saved_url;
    const char* typed;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"blank entry keeps the restored link", "https://example.org/a.json", "   ",
       "https://example.org/a.json"},
      {"a typed link is saved unloaded", "https://example.org/a.json", " https://example.org/b.json ",
       "https://example.org/b.json"},
      {"nothing anywhere", nullptr, "", ""},
  };
  UdpListener expedition;
  for (const auto& c : cases) {
    end_calls_ = 0;
    json::object settings{{"udp", json::object{{"enabled", true}, {"tx_port", expedition.port()}}}};
    if (c.saved_url) settings["url"] = c.saved_url;
    write_settings(format_settings(settings));
    QuaymarkLiteApp& w = open_window();
    w.show();
    w.url_entry()->setText(QString::fromLatin1(c.typed));
    const auto link = test::expedition_sink(w)->link();
    ASSERT_TRUE(link) << c.what;
    QTest::mouseClick(w.close_button(), Qt::LeftButton);
    EXPECT_EQ(end_calls_, 1) << c.what;
    EXPECT_EQ(saved_settings().at("url"), json::value(c.expected)) << c.what;
    EXPECT_TRUE(link->is_closed()) << c.what;
    w.forwarder().sync();
    EXPECT_FALSE(w.forwarder().heartbeat_running()) << c.what;
    EXPECT_FALSE(w.age_ticker_pending()) << c.what;
    EXPECT_FALSE(w.isVisible()) << c.what;
    w.close();  // the window manager's request after the end changes nothing
    EXPECT_EQ(end_calls_, 1) << c.what;
  }
}

TEST_F(WindowTest, WindowManagerCloseTakesTheSamePath) {
  write_settings(R"({"url": "https://example.org/a.json"})");
  QuaymarkLiteApp& w = open_window();
  w.show();
  w.close();
  EXPECT_EQ(end_calls_, 1);
  EXPECT_EQ(saved_settings().at("url"), json::value("https://example.org/a.json"));
}

TEST_F(WindowTest, CourseChangeThatAddsMarksRebuildsTheTable) {
  test::WsTestServer feed;
  json::object doc = json::parse(read_fixture("race_classes.json")).as_object();
  doc["dataservers"] = json::array{json::value(feed.url("/feed"))};
  const std::string first = json::serialize(doc);
  json::object changed = doc;
  changed["mapItems"].as_array().push_back(json::parse(
      R"({"uuid": "mi-extra", "name": "Extra", "positionedItems": [
           {"uuid": "6b000000-0000-4000-8000-000000000009", "isStatic": true, "positions": [{"x": 1.0, "y": 2.0}]}]})"));
  changed["routes"].as_object()["route-all"].as_object()["control_points"].as_array().push_back("mi-extra");
  const std::string second = json::serialize(changed);
  std::atomic<int> served{0};
  server_.route("/live.json",
                [&](const test::RecordedRequest&) { return body(served++ == 0 ? first : second); });

  QuaymarkLiteApp& w = open_window();
  load(server_.url("/live.json"));
  ASSERT_EQ(w.marks_panel()->model()->rowCount(), 4);
  w.forwarder().sync();
  ASSERT_TRUE(w.forwarder().is_live());
  QSignalSpy resets(w.marks_panel()->model(), &QAbstractItemModel::modelReset);
  Forwarder& forwarder = w.forwarder();
  std::thread([&forwarder] { forwarder.poll_course_now(); }).join();  // the poll's timer, without its 30 s
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.marks_panel()->model()->rowCount() == 5; }, WAIT_MS));
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(table_texts()[0][0], QStringLiteral("Extra")) << "sorted by parent name";
  EXPECT_EQ(table_texts()[0][1], QStringLiteral("2.000000"));
  EXPECT_EQ(table_texts()[4][0], QStringLiteral("Windward"));
}

TEST_F(WindowTest, ExportCollectsTheMarksWithPositions) {
  QTemporaryDir out;
  QuaymarkLiteApp& w = open_window();
  QTest::mouseClick(w.marks_panel()->export_button(), Qt::LeftButton);
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].kind, "warning") << "no race: no dialog";
  EXPECT_EQ(prompts_.shown[0].text, QStringLiteral("No marks with positions to export."));

  load(server_.url("/classes.json"));
  // A mark's name, which the column may cut, is whole in its tooltip.
  const QAbstractItemModel* model = w.marks_panel()->model();
  EXPECT_EQ(model->data(model->index(0, 0), Qt::ToolTipRole).toString(), plain_tooltip(table_texts()[0][0]));
  prompts_.shown.clear();
  prompts_.save_path = QDir(out.path()).filePath(QStringLiteral("marks.gpx"));
  QTest::mouseClick(w.marks_panel()->export_button(), Qt::LeftButton);
  ASSERT_EQ(prompts_.shown.size(), 2u);
  EXPECT_EQ(prompts_.shown[1].kind, "information");
  EXPECT_TRUE(prompts_.shown[1].text.startsWith(QStringLiteral("Exported 2 mark(s) to:\n")));
  QFile file(prompts_.save_path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString gpx = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(gpx.contains(QStringLiteral("<wpt lat=\"50.12345679\" lon=\"-4.25000000\">")))
      << gpx.toStdString();
  EXPECT_LT(gpx.indexOf(QStringLiteral("<name>Gate 1</name>")),
            gpx.indexOf(QStringLiteral("<name>Pin</name>")));
  EXPECT_FALSE(gpx.contains(QStringLiteral("Windward"))) << "no position, not exported";
  // The folder is remembered for the next export, in the settings.
  EXPECT_EQ(w.config().at("gpx_folder"), json::value(QFileInfo(out.path()).absoluteFilePath().toStdString()));
}

TEST_F(WindowTest, AboutButtonOpensTheAboutDialog) {
  QuaymarkLiteApp& w = open_window();
  w.show();
  QTest::mouseClick(w.about_button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChild<AboutDialog*>() != nullptr; }, WAIT_MS));
  EXPECT_TRUE(w.findChild<AboutDialog*>()->isVisible());
}

TEST_F(WindowTest, SettingsDialogSaveAppliesTheLink) {
  UdpListener expedition;
  QuaymarkLiteApp& w = open_window();
  w.show();
  QTest::mouseClick(w.settings_button(), Qt::LeftButton);
  auto* dialog = w.findChild<SettingsDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  test::enabled_check(*dialog)->setChecked(true);
  test::tx_entry(*dialog)->setText(QString::number(expedition.port()));
  QTest::mouseClick(dialog->save_button(), Qt::LeftButton);
  EXPECT_EQ(test::udp_status_label(w)->text(),
            QStringLiteral("UDP \u2192 127.0.0.1:%1").arg(expedition.port()));
  EXPECT_TRUE(expedition.wait_for_bytes("#S,HEARTBEAT*04\r\n"));
  const json::object saved = saved_settings();
  ASSERT_TRUE(saved.contains("udp"));
  EXPECT_EQ(saved.at("udp").at("tx_port"), json::value(expedition.port()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.findChild<SettingsDialog*>() == nullptr; }, WAIT_MS))
      << "closed and deleted";

  // Off again through the dialog: orange label, grey indicator, no more heartbeats.
  QTest::mouseClick(w.settings_button(), Qt::LeftButton);
  dialog = w.findChild<SettingsDialog*>();
  ASSERT_NE(dialog, nullptr);
  test::enabled_check(*dialog)->setChecked(false);
  QTest::mouseClick(dialog->save_button(), Qt::LeftButton);
  EXPECT_EQ(test::udp_status_label(w)->text(),
            QStringLiteral("UDP not configured \u2013 open Settings to connect to Expedition."));
  EXPECT_EQ(colour_of(w.exp_indicator()), QStringLiteral("#9aa0a6"));
  w.forwarder().sync();
  EXPECT_FALSE(w.forwarder().heartbeat_running());
}

// ---------------------------------------------------------------------------------------------
// Expedition link, heartbeat and console

TEST_F(WindowTest, LinkSettingsWithTheirFallbacks) {
  UdpListener expedition;
  const int port = expedition.port();
  struct Case {
    const char* what;
    json::value udp;
    QString status;
  };
  const QString p = QString::number(port);
  const std::vector<Case> cases = {
      {"whole number port", json::object{{"enabled", true}, {"host", "127.0.0.1"}, {"tx_port", port}},
       QStringLiteral("UDP \u2192 127.0.0.1:") + p},
      {"port as text, empty host",
       json::object{{"enabled", true}, {"host", ""}, {"tx_port", std::to_string(port)}},
       QStringLiteral("UDP \u2192 127.0.0.1:") + p},
      {"port as a real is cut", json::object{{"enabled", true}, {"tx_port", port + 0.75}, {"rx_port", 0}},
       QStringLiteral("UDP \u2192 127.0.0.1:") + p},
  };
  for (const auto& c : cases) {
    expedition.clear();
    write_settings(format_settings(json::object{{"udp", c.udp}}));
    QuaymarkLiteApp& w = open_window();
    EXPECT_EQ(test::udp_status_label(w)->text(), c.status) << c.what;
    EXPECT_EQ(colour_of(test::udp_status_label(w)), QStringLiteral("#4caf50")) << c.what;
    EXPECT_TRUE(expedition.wait_for_bytes("#S,HEARTBEAT*04\r\n")) << c.what << ": first heartbeat at once";
    w.forwarder().sync();
    EXPECT_TRUE(w.forwarder().heartbeat_running()) << c.what;
  }

  // Unreadable port text: the default port, no listener.
  write_settings(R"({"udp": {"enabled": true, "host": "", "tx_port": "abc", "rx_port": 0}})");
  QuaymarkLiteApp& fallback = open_window();
  EXPECT_EQ(test::udp_status_label(fallback)->text(), QStringLiteral("UDP \u2192 127.0.0.1:10110"));
  ASSERT_TRUE(test::expedition_sink(fallback)->link());
  EXPECT_EQ(test::expedition_sink(fallback)->link()->tx_port(), 10110);
  EXPECT_EQ(test::expedition_sink(fallback)->link()->rx_port(), std::nullopt);
}

TEST_F(WindowTest, HeartbeatAndTheExpIndicator) {
  UdpListener expedition;
  std::uint16_t rx_port = 0;
  {
    UdpListener probe;  // an ephemeral port that is free again once the probe is gone
    rx_port = probe.port();
  }
  write_settings(format_settings(json::object{{"udp", json::object{{"enabled", true},
                                                                   {"host", "127.0.0.1"},
                                                                   {"tx_port", expedition.port()},
                                                                   {"rx_port", rx_port}}}}));
  // The ticks come only when the test gives them.
  options_.timings.heartbeat = std::chrono::hours(1);
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(test::udp_status_label(w)->text(),
            QStringLiteral("UDP \u2192 127.0.0.1:%1  RX:%2").arg(expedition.port()).arg(rx_port));
  ASSERT_TRUE(expedition.wait_for_count(1));
  EXPECT_EQ(expedition.datagrams()[0].bytes, "#S,HEARTBEAT*04\r\n");
  settle();
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CB EXP"));
  EXPECT_EQ(colour_of(w.exp_indicator()), QStringLiteral("#ff9800"));

  // Expedition answers; the indicator changes at the next tick only.
  expedition.send_to(rx_port, "#ACK,HB\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.shared()->_last_rx_time.load() != 0.0; }, WAIT_MS));
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CB EXP"));
  beat();
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CF EXP"));
  EXPECT_EQ(colour_of(w.exp_indicator()), QStringLiteral("#4caf50"));
  EXPECT_TRUE(expedition.wait_for_count(2)) << "every tick sends";

  const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count()) /
                     1000.0;
  w.shared()->_last_rx_time = now - 11.0;
  beat();
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CF EXP")) << "11 s ago";
  w.shared()->_last_rx_time = now - 12.5;
  beat();
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CB EXP")) << "12 s or more";
  EXPECT_EQ(colour_of(w.exp_indicator()), QStringLiteral("#ff9800"));

  // Applying again closes the first link before binding the same RX port anew.
  w.apply_outputs();
  EXPECT_EQ(colour_of(test::udp_status_label(w)), QStringLiteral("#4caf50"))
      << test::udp_status_label(w)->text().toStdString();
  EXPECT_EQ(w.shared()->_last_rx_time.load(), 0.0);

  // Turning the link off.
  w.config()["udp"].as_object()["enabled"] = false;
  w.apply_outputs();
  EXPECT_EQ(test::udp_status_label(w)->text(),
            QStringLiteral("UDP not configured \u2013 open Settings to connect to Expedition."));
  EXPECT_EQ(colour_of(test::udp_status_label(w)), QStringLiteral("#ff9800"));
  EXPECT_EQ(w.exp_indicator()->text(), QStringLiteral("\u25CB EXP"));
  EXPECT_EQ(colour_of(w.exp_indicator()), QStringLiteral("#9aa0a6"));
  w.forwarder().sync();
  EXPECT_FALSE(w.forwarder().heartbeat_running());
  EXPECT_FALSE(test::expedition_sink(w)->link());
  settle();
  EXPECT_EQ(colour_of(w.exp_indicator()), QStringLiteral("#9aa0a6")) << "a beat on its way changes nothing";
  // Datagrams sent before the link went off may still be on their way to the listener's thread.
  std::size_t sent = expedition.count();
  for (int i = 0; i < 50; ++i) {
    QTest::qWait(100);
    if (expedition.count() == sent) break;
    sent = expedition.count();
  }
  QTest::qWait(200);
  EXPECT_EQ(expedition.count(), sent);
}

TEST_F(WindowTest, BusyReceivePortStillSendsAndSaysWhy) {
  UdpListener expedition;
  UdpListener occupant;  // holds the receive port
  write_settings(format_settings(json::object{
      {"udp",
       json::object{{"enabled", true}, {"tx_port", expedition.port()}, {"rx_port", occupant.port()}}}}));
  QuaymarkLiteApp& w = open_window();
  const QString text = test::udp_status_label(w)->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("UDP \u2192 127.0.0.1:%1  \u2014 ").arg(expedition.port())))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::number(occupant.port()))) << text.toStdString();
  EXPECT_EQ(colour_of(test::udp_status_label(w)), QStringLiteral("#ff9800"));
  EXPECT_TRUE(expedition.wait_for_bytes("#S,HEARTBEAT*04\r\n"));
  EXPECT_TRUE(w.load_button()->isEnabled());
}

TEST_F(WindowTest, ConsoleLinesTagsAndLimit) {
  UdpListener expedition;
  std::uint16_t rx_port = 0;
  {
    UdpListener probe;
    rx_port = probe.port();
  }
  write_settings(format_settings(json::object{
      {"udp", json::object{{"enabled", true}, {"tx_port", expedition.port()}, {"rx_port", rx_port}}}}));
  QuaymarkLiteApp& w = open_window();
  QPlainTextEdit* box = w.console_panel()->text_box();
  EXPECT_TRUE(box->isReadOnly());
  EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(w.console_panel()->legend()->text(), QStringLiteral("Blue=TX  Green=RX  Amber=ACK"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !box->document()->isEmpty(); }, WAIT_MS));
  const QRegularExpression line(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] #S,HEARTBEAT\\*04$"));
  EXPECT_TRUE(line.match(box->document()->firstBlock().text()).hasMatch())
      << box->document()->firstBlock().text().toStdString();

  // Colours of the stamp and the text, for a sent line, a received line and acknowledgements.
  expedition.send_to(rx_port, "$GPRMC,1\r\n#ACK,7\r\n");
  w.console_append(ConsoleTag::tx, "#X,sent #ACK inside");
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->document()->blockCount() == 4; }, WAIT_MS));
  const auto colours = [&](int block_number) {
    const QTextBlock block = box->document()->findBlockByNumber(block_number);
    std::vector<QString> found;
    for (auto it = block.begin(); !it.atEnd(); ++it)
      found.push_back(it.fragment().charFormat().foreground().color().name());
    return found;
  };
  std::vector<std::pair<QString, std::vector<QString>>> by_text;
  for (int b = 0; b < 4; ++b) {
    QString text = box->document()->findBlockByNumber(b).text();
    by_text.emplace_back(text.mid(text.indexOf(QLatin1Char(']')) + 2), colours(b));
  }
  const QString grey = QStringLiteral("#9aa0a6");
  const std::vector<std::pair<QString, std::vector<QString>>> expected_colours = {
      {QStringLiteral("#S,HEARTBEAT*04"), {grey, QStringLiteral("#64b5f6")}},
      {QStringLiteral("$GPRMC,1"), {grey, QStringLiteral("#81c784")}},
      {QStringLiteral("#ACK,7"), {grey, QStringLiteral("#ffb74d")}},
      {QStringLiteral("#X,sent #ACK inside"), {grey, QStringLiteral("#ffb74d")}},
  };
  // The received lines and the appended one come from different threads; compare as sets.
  for (const auto& want : expected_colours) {
    EXPECT_NE(std::find(by_text.begin(), by_text.end(), want), by_text.end()) << want.first.toStdString();
  }

  // Appends from another thread beyond the limit keep the newest 300 lines.
  w.clear_console();
  EXPECT_TRUE(box->document()->isEmpty());
  std::thread writer([&w] {
    for (int i = 1; i <= 301; ++i) w.console_append(ConsoleTag::tx, "line " + std::to_string(i));
  });
  writer.join();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return box->document()->lastBlock().text().endsWith(QStringLiteral("] line 301")); }, WAIT_MS));
  EXPECT_EQ(box->document()->blockCount(), 300);
  EXPECT_TRUE(box->document()->firstBlock().text().endsWith(QStringLiteral("] line 2")));
  QTest::mouseClick(w.console_panel()->clear_button(), Qt::LeftButton);
  EXPECT_TRUE(box->document()->isEmpty());
}

TEST_F(WindowTest, ReportsAfterTheWindowIsGoneAreDropped) {
  QuaymarkLiteApp& w = open_window();
  const auto shared = w.shared();
  // What the window gives its forwarder to report through.
  const ForwarderEvents events = window_forwarder_events(shared);
  window_.reset();
  EXPECT_FALSE(shared->post([](QuaymarkLiteApp&) {}));
  std::thread([&] {
    events.on_marks_changed();
    events.on_status("Live updates stopped.");  // to nobody
    events.on_race_loaded(true);
    events.on_live_changed();
    events.on_heartbeat();
    relay_rx(shared, "#ACK,HB\r\n");
  }).join();
  QTest::qWait(50);
  EXPECT_FALSE(shared->_tractrac_refresh_pending.load()) << "no refresh is left waiting";
  EXPECT_FALSE(shared->_live_refresh_pending.load());
}

}  // namespace
}  // namespace quaymark
