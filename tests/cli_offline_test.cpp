// Offline races in the tool: a race document saved as a file loads through the same readers; a
// failed download with a kept copy loads the copy and says so; a live feed recorded from the local
// feed server and replayed at 10× gives Expedition the live run's sentences in the same order.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands.hpp"
#include "forwarder_test_support.hpp"
#include "offline/recording.hpp"
#include "support/captured_output.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using cli::Args;
using test::wait_until;
using ::testing::HasSubstr;

using Captured = test::CapturedOutput;

fs::path temp_path(const char* stem, const char* ending) {
  std::random_device random;
  return fs::temp_directory_path() / (std::string(stem) + std::to_string(random()) + ending);
}

std::vector<std::string> race_sentences(const test::UdpListener& listener) {
  std::vector<std::string> out;
  // The heartbeat's beat depends on the clock, not on the race.
  for (const auto& d : listener.datagrams())
    if (d.bytes.find("HEARTBEAT") == std::string::npos) out.push_back(d.bytes);
  return out;
}

class CliOffline : public ::testing::Test {
 protected:
  std::string serve(const std::string& path = "/race.json") {
    json::object document = test::race_fixture();
    document["dataservers"] = json::array{json::value(feed.url("/feed"))};
    body = json::serialize(document);
    server.route(path, test::ok_body(body));
    return server.url(path);
  }
  Args link_args(const std::string& link, Args more = {}) {
    Args args = {link,      "--host",   "127.0.0.1", "--tx-port", std::to_string(expedition.port()),
                 "--class", "cls-alpha"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The feed: the history ends, then a mark comes and two others move, each well apart from the
  // last (more than the send interval, at either speed), so that the order is the race's own.
  void send_moves() {
    feed.send_binary(test::FrameBuilder().end_stored_data(26).take());
    const auto gap = std::chrono::milliseconds(1200);
    std::this_thread::sleep_for(gap);
    feed.send_binary(test::FrameBuilder().mark(test::WINDWARD, 60.3, 5.3, 1000).take());
    std::this_thread::sleep_for(gap);
    feed.send_binary(test::FrameBuilder().mark(test::START_1, 60.21, 5.11, 2000).take());
    std::this_thread::sleep_for(gap);
    feed.send_binary(test::FrameBuilder().mark(test::START_2, 60.22, 5.22, 3000).take());
  }
  bool subscribed(std::size_t connections) {
    return wait_until([&] {
      auto conns = feed.connections();
      return conns.size() >= connections && conns.back().texts.size() >= 10;
    });
  }

  test::TestHttpServer server;
  test::WsTestServer feed;
  test::UdpListener expedition;
  std::string body;
};

TEST_F(CliOffline, ARaceDocumentFileLoadsLikeItsLink) {
  const std::string link = serve();
  const fs::path file = temp_path("quaymark-race-", ".json");
  std::ofstream(file, std::ios::binary) << body;
  Captured from_link;
  ASSERT_EQ(cli::run_inspect({link}), cli::EXIT_LOADED);
  // A file link names an absolute path with forward slashes ("file:///C:/…" on Windows).
  const std::string generic = file.generic_string();
  const std::string file_link = (generic.starts_with('/') ? "file://" : "file:///") + generic;
  for (const std::string& named : {file.string(), file_link}) {
    SCOPED_TRACE(named);
    Captured from_file;
    ASSERT_EQ(cli::run_inspect({named}), cli::EXIT_LOADED) << from_file.err.text();
    // The same race: marks, classes, course (the live servers too, for a document is a document).
    const json::object a = json::parse(from_link.out.text()).as_object();
    const json::object b = json::parse(from_file.out.text()).as_object();
    EXPECT_EQ(a.at("marks"), b.at("marks"));
    EXPECT_EQ(a.at("classes"), b.at("classes"));
  }
  Captured missing;
  EXPECT_EQ(cli::run_inspect({(file.string() + ".gone")}), cli::EXIT_FAILED);
  EXPECT_THAT(missing.err.text(), HasSubstr("Cannot read the race document "));
  fs::remove(file);
}

TEST_F(CliOffline, AViewerLinkNeverOpensAFileItNames) {
  const fs::path file = temp_path("quaymark-secret-", ".json");
  std::ofstream(file, std::ios::binary) << "{\"secret\": 1}";
  Captured io;
  EXPECT_EQ(cli::run_inspect({"https://live.tractrac.com/viewer/index.html?target=file://" + file.string()}),
            cli::EXIT_FAILED);
  EXPECT_THAT(io.err.text(), HasSubstr("only http and https links can be downloaded"));
  fs::remove(file);
}

TEST_F(CliOffline, AFailedDownloadLoadsTheKeptCopyAndSaysSo) {
  const std::string link = serve("/kept.json");
  {
    Captured first;
    ASSERT_EQ(cli::run_push(link_args(link)), cli::EXIT_LOADED) << first.err.text();
  }
  expedition.clear();
  server.route("/kept.json", test::respond(503, "down for maintenance"));
  Captured offline;
  ASSERT_EQ(cli::run_push(link_args(link)), cli::EXIT_LOADED) << offline.err.text();
  EXPECT_THAT(offline.err.text(), HasSubstr("Offline copy of "));
  EXPECT_THAT(offline.err.text(), HasSubstr(" \u2014 the download failed: HTTP 503"));
  // Everything else works on it: the course goes out as before.
  ASSERT_TRUE(expedition.wait_for_count(3));
  EXPECT_EQ(expedition.datagrams().front().bytes, test::course_line("TT"));
  // A race never loaded before has no copy: the failure stands.
  server.route("/never.json", test::respond(503, "down"));
  Captured never;
  EXPECT_EQ(cli::run_push(link_args(server.url("/never.json"))), cli::EXIT_FAILED);
  EXPECT_THAT(never.err.text(), ::testing::Not(HasSubstr("Offline copy")));
}

TEST_F(CliOffline, ARecordedFeedReplayedAtTenTimesGivesTheLiveRunsSentencesInOrder) {
  const std::string link = serve();
  // The live run, for reference.
  std::vector<std::string> live;
  {
    Captured io;
    int status = -1;
    std::thread runner([&] { status = cli::run_run(link_args(link)); });
    const bool played = subscribed(1);
    if (played) send_moves();
    const bool sent = played && expedition.wait_for_bytes(test::mark_line(1, "TT Start 2", 60.22, 5.22));
    std::raise(SIGINT);
    runner.join();
    ASSERT_TRUE(played) << io.err.text();
    ASSERT_TRUE(sent) << io.err.text();
    ASSERT_EQ(status, cli::EXIT_LOADED);
    live = race_sentences(expedition);
  }
  // The same feed, recorded.
  const fs::path recording = temp_path("quaymark-", ".qmrec");
  {
    Captured io;
    int status = -1;
    std::thread recorder([&] {
      status = cli::run_record({link, "--class", "cls-alpha", "-o", recording.string()});
    });
    expedition.clear();
    const bool recording_feed = subscribed(2);
    if (recording_feed) send_moves();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::raise(SIGINT);
    recorder.join();
    ASSERT_TRUE(recording_feed);
    ASSERT_EQ(status, cli::EXIT_LOADED) << io.err.text();
    EXPECT_THAT(io.err.text(), HasSubstr("Recorded 4 feed message(s) to " + recording.string() + "."));
    EXPECT_EQ(expedition.count(), 0u) << "recording sends nothing";
  }
  // Replayed at 10×: the same sentences in the same order, the race's own server not asked.
  server.route("/race.json", test::respond(503, "gone"));
  expedition.clear();
  Captured io;
  ASSERT_EQ(cli::run_replay({recording.string(), "--host", "127.0.0.1", "--tx-port",
                             std::to_string(expedition.port()), "--class", "cls-alpha", "--speed", "10"}),
            cli::EXIT_LOADED)
      << io.err.text();
  EXPECT_THAT(io.err.text(), HasSubstr("Replay finished at "));
  ASSERT_TRUE(expedition.wait_for_count(live.size()));
  EXPECT_EQ(race_sentences(expedition), live);
  fs::remove(recording);

  // A recording cut short replays nothing.
  std::ofstream(recording, std::ios::binary) << "QUAYMARK recording 1 plain\nL\x01";
  Captured cut;
  EXPECT_EQ(cli::run_replay(
                {recording.string(), "--host", "127.0.0.1", "--tx-port", std::to_string(expedition.port())}),
            cli::EXIT_FAILED);
  EXPECT_THAT(cut.err.text(), HasSubstr("is cut short"));
  fs::remove(recording);
}

TEST_F(CliOffline, ARecordingWhoseLinkNamesAFileHereIsNotReplayed) {
  // Written as the recorder writes, but naming a file of this machine as the race's link.
  const fs::path document = temp_path("quaymark-", ".json");
  std::ofstream(document, std::ios::binary) << json::serialize(test::race_fixture());
  const fs::path recording = temp_path("quaymark-", ".qmrec");
  {
    offline::RecordingWriter writer(recording, document.string(), json::serialize(test::race_fixture()));
    writer.end(10);
  }
  Captured io;
  EXPECT_EQ(cli::run_replay(
                {recording.string(), "--host", "127.0.0.1", "--tx-port", std::to_string(expedition.port())}),
            cli::EXIT_FAILED);
  EXPECT_THAT(io.err.text(), HasSubstr("names no race link; it cannot be replayed."));
  EXPECT_EQ(expedition.count(), 0u);
  fs::remove(recording);
  fs::remove(document);
}

TEST_F(CliOffline, ReplayCommandLinesThatAreRefused) {
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{"r.qmrec", "--host", "h", "--tx-port", "1", "--speed", "0"},
       "--speed must be a number from 0.1 to 1000"},
      {{"r.qmrec", "--host", "h", "--tx-port", "1", "--speed", "fast"},
       "--speed must be a number from 0.1 to 1000"},
      {{"r.qmrec", "--host", "h", "--tx-port", "1", "--from", "5"}, "--from must be MM:SS, such as 12:30"},
      {{"r.qmrec", "--host", "h", "--tx-port", "1", "--from", "1:75"}, "--from must be MM:SS, such as 12:30"},
      {{"r.qmrec", "--host", "h", "--tx-port", "1", "--from", "1:5"}, "--from must be MM:SS, such as 12:30"},
  };
  for (const auto& c : cases) {
    Captured io;
    EXPECT_EQ(cli::run_replay(c.args), cli::EXIT_USAGE);
    EXPECT_THAT(io.err.text(), HasSubstr(c.error));
  }
  Captured io;
  EXPECT_EQ(cli::run_push({"r.json", "--host", "h", "--tx-port", "1", "--speed", "2"}), cli::EXIT_USAGE)
      << "--speed is replay's alone";
}

}  // namespace
}  // namespace quaymark
