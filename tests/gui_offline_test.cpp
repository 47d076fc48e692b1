// Offline races in the window: a live feed recorded with "Record feed" and played back with
// "Replay…" gives Expedition the live run's sentences in order, without asking the race's server;
// a broken recording replays nothing and says why; a dropped file opens; "Save race document…"
// writes the document as it was loaded. Against a local document server, a local feed server
// and a UDP listener standing in for Expedition.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/offline_row.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/theme.hpp"
#include "offline/race_copies.hpp"
#include "offline/recording.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "settings/settings_file.hpp"
#include "support/frame_builder.hpp"
#include "support/http_server.hpp"
#include "support/udp_listener.hpp"
#include "support/window_test_support.hpp"
#include "support/ws_server.hpp"

namespace quaymark {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::FrameBuilder;
using test::TestHttpServer;
using test::UdpListener;
using test::WsTestServer;

constexpr int WAIT_MS = 10000;
const QString LIVE = QStringLiteral("\u25CF Live");
const QString NOT_LIVE = QStringLiteral("\u25CB Not live");
const std::string HEARTBEAT = "#S,HEARTBEAT*04\r\n";
const std::string WINDWARD = "6b000000-0000-4000-8000-000000000004";  // a dynamic mark of the race

using test::read_fixture;

// Answers the file dialogs from queues (an empty queue cancels) and keeps the texts shown.
struct AnsweringPrompts : UserPrompts {
  std::deque<QString> save_answers;
  std::deque<QString> open_answers;
  std::vector<QString> shown;
  void warning(QWidget*, const QString&, const QString& text) override { shown.push_back(text); }
  void information(QWidget*, const QString&, const QString& text) override { shown.push_back(text); }
  void error(QWidget*, const QString&, const QString& text) override { shown.push_back(text); }
  QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override {
    return take(save_answers);
  }
  QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override {
    return take(open_answers);
  }
  void open_url(const QUrl&) override {}
  static QString take(std::deque<QString>& answers) {
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class WindowOffline : public test::WindowFixture<AnsweringPrompts> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    ASSERT_TRUE(files_.isValid());
    json::object doc = json::parse(read_fixture("race_classes.json")).as_object();
    doc["dataservers"] = json::array{json::value(feed_.url("/feed"))};
    document_ = json::serialize(doc);
    server_.route("/live.json", test::respond(200, document_));
    server_.route("/historical.json", test::respond(200, read_fixture("race_historical.json")));
    options_.live_renewal = std::chrono::hours(1);  // no renewal but the recording's own
    options_.timings.heartbeat = std::chrono::hours(1);
    options_.timings.min_live_send_interval_s = 0.05;
    options_.end_process = [] {};
  }
  // With the Expedition link to the test's listener, unless `linked` is false.
  QuaymarkLiteApp& open_window(bool linked = true) {
    if (linked) {
      const json::object link{{"enabled", true}, {"host", "127.0.0.1"}, {"tx_port", expedition_.port()}};
      EXPECT_TRUE(appdata_.write(json::object{{"udp", link}}));
    }
    return WindowFixture::open_window();
  }
  void load(const QString& link) { WindowFixture::load(link.toStdString()); }
  bool status_seen(const std::function<bool(const QString&)>& match) {
    return QTest::qWaitFor([&] { return std::any_of(statuses_.begin(), statuses_.end(), match); }, WAIT_MS);
  }
  bool status_seen(const QString& text) {
    return status_seen([&](const QString& shown) { return shown == text; });
  }
  bool status_starts(const QString& start) {
    return status_seen([&](const QString& shown) { return shown.startsWith(start); });
  }
  bool shows(const QString& indicator) {
    return QTest::qWaitFor([&] { return window_->live_label()->text() == indicator; }, WAIT_MS);
  }
  QString file(const char* name) const { return QDir(files_.path()).filePath(QString::fromLatin1(name)); }
  static fs::path path_of(const QString& path) { return fs::path(path.toStdU16String()); }

  // A newest connection that is open and has subscribed.
  bool subscribed_on(std::size_t connections) {
    return QTest::qWaitFor(
        [&] {
          const auto conns = feed_.connections();
          return conns.size() >= connections && conns.back().upgraded && !conns.back().ended &&
                 !conns.back().texts.empty();
        },
        WAIT_MS);
  }
  // The history ends, then Windward moves three times, each well after the last send.
  void send_moves() {
    ASSERT_TRUE(feed_.send_binary(FrameBuilder().end_stored_data(26).take()));
    for (int i = 1; i <= 3; ++i) {
      QTest::qWait(300);
      ASSERT_TRUE(
          feed_.send_binary(FrameBuilder().mark(WINDWARD, 50.3 + 0.001 * i, -4.0, 10'000 + i).take()));
    }
  }
  std::string windward_line(double lat) const {
    return ExpeditionUDP::mark_sentence(test::expedition_sink(*window_)->mark_number(WINDWARD), "TT Windward",
                                        lat, -4.0) +
           "\r\n";
  }
  std::vector<std::string> sentences() const {
    std::vector<std::string> out;
    for (const auto& d : expedition_.datagrams())
      if (d.bytes != HEARTBEAT) out.push_back(d.bytes);
    return out;
  }

  QTemporaryDir files_;
  WsTestServer feed_;
  TestHttpServer server_;
  UdpListener expedition_;
  std::string document_;
};

TEST_F(WindowOffline, ARecordedFeedReplaysTheLiveRunsSentencesInOrder) {
  QuaymarkLiteApp& w = open_window();
  load(QString::fromStdString(server_.url("/live.json")));
  ASSERT_TRUE(shows(LIVE));
  ASSERT_TRUE(subscribed_on(1));
  // The load's own push is over before the live run is taken down: on a busy machine its last
  // mark could otherwise land among the run's sentences.
  ASSERT_TRUE(status_starts(QStringLiteral("Sent 2 course mark(s)")));
  const fs::path kept = kept_races_folder() / RaceCopies::file_name(server_.url("/live.json"));
  ASSERT_TRUE(fs::exists(kept)) << "the load kept its copy";
  const auto kept_at = fs::last_write_time(kept);

  // Recording: the feed connects again through the recorder, then the race goes on.
  const QString recording = file("bay.qmrec");
  prompts_.save_answers.push_back(recording);
  w.offline_row()->record_check()->click();
  ASSERT_TRUE(status_seen(QStringLiteral("Recording the live feed to %1.").arg(recording)));
  EXPECT_TRUE(w.offline_row()->record_check()->isChecked());
  ASSERT_TRUE(subscribed_on(2));
  expedition_.clear();
  send_moves();
  ASSERT_TRUE(expedition_.wait_for_bytes(windward_line(50.303), std::chrono::milliseconds(WAIT_MS)));
  QTest::qWait(200);
  const std::vector<std::string> live = sentences();
  w.offline_row()->record_check()->click();
  EXPECT_TRUE(status_seen(QStringLiteral("Recorded 4 feed message(s) to %1.").arg(recording)));
  EXPECT_FALSE(w.offline_row()->record_check()->isChecked());
  EXPECT_FALSE(w.feed_switch()->recorder());

  // Replayed: the race's server is gone, the recording stands in for document and feed.
  server_.route("/live.json", test::respond(503, "gone"));
  const std::size_t feed_connections = feed_.connections().size();
  expedition_.clear();
  statuses_.clear();
  prompts_.open_answers.push_back(recording);
  QTest::mouseClick(w.offline_row()->replay_button(), Qt::LeftButton);
  ASSERT_TRUE(status_starts(QStringLiteral("Replaying 4 feed message(s) from 00:00 at 1\u00d7 (recording ")));
  EXPECT_TRUE(w.offline_row()->replay_clock()->isVisibleTo(&w));
  EXPECT_TRUE(w.offline_row()->replay_clock()->text().startsWith(QStringLiteral("Replay 00:0")));
  EXPECT_TRUE(w.offline_row()->stop_replay_button()->isVisibleTo(&w));
  EXPECT_FALSE(w.offline_row()->record_check()->isVisibleTo(&w)) << "no recording while replaying";
  ASSERT_TRUE(status_starts(QStringLiteral("Replay finished at 00:0")));
  EXPECT_TRUE(shows(NOT_LIVE));
  EXPECT_FALSE(w.offline_row()->stop_replay_button()->isVisibleTo(&w));

  const std::vector<std::string> replayed = sentences();
  ASSERT_GE(replayed.size(), live.size());
  EXPECT_EQ(
      std::vector<std::string>(replayed.end() - static_cast<std::ptrdiff_t>(live.size()), replayed.end()),
      live)
      << "after the course's push, the moves as they came";
  EXPECT_GT(replayed.size(), live.size()) << "the replay's race pushes its course first";
  EXPECT_EQ(feed_.connections().size(), feed_connections) << "the replay never reaches the race's feed";
  EXPECT_EQ(fs::last_write_time(kept), kept_at) << "a replay is not kept as the race's offline copy";
}

TEST_F(WindowOffline, ABrokenRecordingReplaysNothingAndSaysWhy) {
  // A recording whose link names a file here: written as this program writes, with a hostile link.
  const QString local_link = file("local.json");
  {
    std::ofstream(path_of(local_link), std::ios::binary) << document_;
    offline::RecordingWriter writer(path_of(file("file-link.qmrec")), local_link.toStdString(), document_);
    writer.frame(10, true, FrameBuilder().mark(WINDWARD, 50.31, -4.0, 10'001).take());
    writer.end(20);
  }
  std::ofstream(path_of(file("cut.qmrec")), std::ios::binary) << "QUAYMARK recording 1 plain\nL\x01";
  std::ofstream(path_of(file("garbage.qmrec")), std::ios::binary) << "not a recording at all";
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"cut.qmrec", "is cut short"},
      {"garbage.qmrec", "garbage.qmrec"},
      {"file-link.qmrec", "names no race link; it cannot be replayed."},
      {"missing.qmrec", "missing.qmrec"},
  };
  QuaymarkLiteApp& w = open_window();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    prompts_.open_answers.push_back(file(c.name));
    QTest::mouseClick(w.offline_row()->replay_button(), Qt::LeftButton);
    ASSERT_TRUE(status_seen([&](const QString& text) {
      return text.contains(QString::fromLatin1(c.says)) && !text.startsWith(QStringLiteral("Reading"));
    })) << statuses_.back().toStdString();
    EXPECT_EQ(test::colour_of(w.status_label()), tone_name(TextTone::error, w.is_dark()).toLower());
    EXPECT_FALSE(w.feed_switch()->replay_source());
    EXPECT_FALSE(w.offline_row()->replay_clock()->isVisibleTo(&w));
    EXPECT_FALSE(w.is_loading());
  }
  QTest::qWait(200);
  EXPECT_TRUE(sentences().empty()) << "nothing replayed";
  EXPECT_EQ(w.forwarder().race().race_data(), nullptr) << "no race loaded from any of them";
}

TEST_F(WindowOffline, ADroppedFileOpensAndAnythingElseIsRefused) {
  const QString saved = file("saved race.json");
  std::ofstream(path_of(saved), std::ios::binary) << document_;
  QuaymarkLiteApp& w = open_window(false);

  const auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    return w.open_dropped(data);
  };
  EXPECT_FALSE(drop({QUrl(QString::fromStdString(server_.url("/live.json")))})) << "a web link";
  EXPECT_FALSE(drop({QUrl::fromLocalFile(saved), QUrl::fromLocalFile(saved)})) << "two files";
  QMimeData text_only;
  text_only.setText(saved);
  EXPECT_FALSE(w.open_dropped(text_only)) << "text, not a file";
  EXPECT_EQ(server_.request_count(), 0u);

  ASSERT_TRUE(drop({QUrl::fromLocalFile(saved)}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.is_loading(); }, WAIT_MS));
  EXPECT_EQ(w.url_entry()->text(), QDir::toNativeSeparators(saved));
  ASSERT_NE(w.forwarder().race().race_data(), nullptr);
  EXPECT_EQ(w.forwarder().race().race_name(), "Bay Race 1");
  EXPECT_EQ(server_.request_count(), 0u) << "read from disk, nothing downloaded";
}

TEST_F(WindowOffline, SaveRaceDocumentWritesTheDocumentAsLoaded) {
  QuaymarkLiteApp& w = open_window(false);
  QPushButton* save = w.offline_row()->save_document_button();
  EXPECT_FALSE(save->isEnabled()) << "nothing loaded yet";
  load(QString::fromStdString(server_.url("/live.json")));
  ASSERT_TRUE(save->isEnabled());

  // Cancelled: nothing written, nothing said.
  statuses_.clear();
  save->click();
  EXPECT_TRUE(statuses_.empty());

  const QString target = file("copy.json");
  prompts_.save_answers.push_back(target);
  save->click();
  EXPECT_TRUE(status_seen(QStringLiteral("Race document saved to %1.").arg(target)));
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll().toStdString(), document_) << "byte for byte";

  const QString nowhere = QDir(files_.path()).filePath(QStringLiteral("no such folder/copy.json"));
  prompts_.save_answers.push_back(nowhere);
  save->click();
  EXPECT_TRUE(status_starts(QStringLiteral("Could not save the race document to %1: ").arg(nowhere)));
  EXPECT_EQ(test::colour_of(w.status_label()), tone_name(TextTone::error, w.is_dark()).toLower());

  // The saved file loads as the race did.
  load(target);
  EXPECT_EQ(w.forwarder().race().race_name(), "Bay Race 1");
}

TEST_F(WindowOffline, AFailedDownloadLoadsTheKeptCopyAndSaysSo) {
  QuaymarkLiteApp& w = open_window(false);
  load(QString::fromStdString(server_.url("/live.json")));
  ASSERT_EQ(w.forwarder().race().race_name(), "Bay Race 1");

  // At sea: the server is gone, the copy kept by the load stands in, and the window says so.
  server_.route("/live.json", test::respond(503, "gone"));
  statuses_.clear();
  load(QString::fromStdString(server_.url("/live.json")));
  ASSERT_TRUE(status_seen([](const QString& text) {
    return text.startsWith(QStringLiteral("Offline copy of Bay Race 1 from ")) &&
           text.contains(QStringLiteral(" \u2014 the download failed: "));
  }));
  EXPECT_EQ(w.forwarder().race().race_name(), "Bay Race 1");
  EXPECT_TRUE(w.offline_row()->save_document_button()->isEnabled()) << "the copy is a race like any other";
}

TEST_F(WindowOffline, RecordFeedIsRefusedWithoutALiveRaceToRecord) {
  QuaymarkLiteApp& w = open_window(false);
  const QString saved = file("saved.json");
  std::ofstream(path_of(saved), std::ios::binary) << document_;
  const struct {
    const char* shows;
    QString link;  // loaded first; empty: nothing loaded
    QString says;
  } cases[] = {
      {"no race", {}, QStringLiteral("Load a live race first: there is no feed to record.")},
      {"an archived race", QString::fromStdString(server_.url("/historical.json")),
       QStringLiteral("The race is archived: it has no live feed to record.")},
      {"a race from a file", saved,
       QStringLiteral("A race opened from a file cannot be recorded; load it from its link.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    if (!c.link.isEmpty()) load(c.link);
    statuses_.clear();
    prompts_.save_answers.push_back(file("never.qmrec"));
    w.offline_row()->record_check()->click();
    EXPECT_TRUE(status_seen(c.says));
    EXPECT_FALSE(w.offline_row()->record_check()->isChecked());
    EXPECT_FALSE(w.feed_switch()->recorder());
    prompts_.save_answers.clear();
  }
  EXPECT_FALSE(QFile::exists(file("never.qmrec")));
}

}  // namespace
}  // namespace quaymark
