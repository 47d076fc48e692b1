// Golden replays: each small feed in tests/data/feeds/ is played through the real forwarder, its
// timers and the replay's own clock, into every output at once; what each device got (Expedition
// datagrams, NMEA sentences, Signal K writes) must equal the committed expected file.
// QUAYMARK_GOLDEN_WRITE=1 writes the expected files instead (scripts/golden-replays).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "forwarder_test_support.hpp"
#include "offline/recording.hpp"
#include "offline/replay_client.hpp"
#include "outputs_test_support.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

const fs::path FEEDS = fs::path(QM_TEST_DATA_DIR) / "feeds";
const std::string LINK = "https://race.test/race.json";

// The fixture's marks by the names the feed files use.
const std::map<std::string, std::string> MARKS = {{"START_1", test::START_1},
                                                  {"START_2", test::START_2},
                                                  {"WINDWARD", test::WINDWARD},
                                                  {"OFFSET", test::OFFSET},
                                                  {"SPARE", test::SPARE}};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A feed file read into a recording of the fixture race, and the class it is played for.
struct Feed {
  offline::Recording recording;
  std::optional<std::string> class_id;
};

// Lines: "# …" notes; "class ID"; "at MS end_stored TYPE"; "at MS mark NAME LAT LON"; "at MS route
// ROUTE_ID ITEM…" (a later document whose route lists those control points).
Feed read_feed(const fs::path& path) {
  Feed feed;
  json::object document = test::race_fixture();
  // Never connected: the replay hands the feed its messages.
  document["dataservers"] = json::array{json::value("wss://feed.race.test/feed")};
  feed.recording.link = LINK;
  feed.recording.document = json::serialize(document);
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    if (word == "class") {
      feed.class_id.emplace();
      words >> *feed.class_id;
      continue;
    }
    std::uint64_t at = 0;
    std::string what;
    EXPECT_EQ(word, "at") << line;
    words >> at >> what;
    if (what == "end_stored") {
      int type = 0;
      words >> type;
      feed.recording.frames.push_back({at, true, test::FrameBuilder().end_stored_data(type).take()});
    } else if (what == "mark") {
      std::string name;
      double lat = 0;
      double lon = 0;
      words >> name >> lat >> lon;
      EXPECT_TRUE(MARKS.count(name)) << line;
      feed.recording.frames.push_back(
          {at, true, test::FrameBuilder().mark(MARKS.at(name), lat, lon, at).take()});
    } else if (what == "route") {
      std::string route;
      words >> route;
      json::array points;
      for (std::string item; words >> item;) points.emplace_back(item);
      document["routes"].as_object()[route].as_object()["control_points"] = std::move(points);
      feed.recording.later_documents.push_back({at, json::serialize(document)});
    } else {
      ADD_FAILURE() << "unknown line: " << line;
    }
  }
  return feed;
}

// The three streams as one text: a section per output, a line per write.
std::string streams(const test::AllOutputs& outputs) {
  std::string out = "== expedition\n";
  auto add = [&out](std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    out += line + "\n";
  };
  for (const auto& line : outputs.expedition_lines()) add(line);
  out += "== nmea\n";
  for (const auto& line : outputs.nmea_lines()) add(line);
  out += "== signalk\n";
  for (const auto& write : outputs.signalk_writes()) add(write);
  return out;
}

// The program's timings but for the course poll (every second, so a change comes soon) and the
// pushes' pace (200 ms, so that a move meant to come between two marks of a push does).
ForwarderTimings golden_timings() {
  ForwarderTimings t;
  t.course_poll_interval = std::chrono::duration<double>(1.0);
  t.pace = std::chrono::milliseconds(200);
  return t;
}

class GoldenReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenReplay, EveryOutputGetsTheExpectedStream) {
  const Feed feed = read_feed(FEEDS / (GetParam() + ".feed"));
  const auto held = std::make_shared<const offline::Recording>(feed.recording);
  const auto source = offline::ReplaySource::create(held, 1.0);

  std::vector<std::string> ids;
  for (const auto& entry : MARKS) ids.push_back(entry.second);
  test::AllOutputs outputs(LINK, ids, {"TT", "TTChange1", "TTChange2"});
  ForwarderTimings timings = golden_timings();
  timings.feed.make_client = source->client_factory();
  ForwarderPolicy policy;
  policy.fetch_document = [source](const std::string&, const DownloadLimits&) {
    return source->document_now();
  };
  test::Recorder recorder;
  {
    Forwarder forwarder(recorder.events(), outputs.sinks(), timings, policy);
    OpenRequest request;
    request.link = LINK;
    request.class_id = feed.class_id;
    request.keep_copy = false;
    forwarder.open_race(request);
    ASSERT_TRUE(source->wait_finished(std::chrono::seconds(60)));
    // Played out; then longer than a trailing send waits and a push of the course takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    forwarder.sync();
    forwarder.stop_live(true);
  }
  ASSERT_TRUE(outputs.signalk_idle());
  outputs.expedition_link->send_heartbeat();  // arrives behind everything sent before it
  ASSERT_TRUE(outputs.expedition.wait_for_bytes(test::EXPEDITION_HEARTBEAT));

  const fs::path expected_file = FEEDS / (GetParam() + ".expected");
  if (const char* write = std::getenv("QUAYMARK_GOLDEN_WRITE"); write && std::string(write) == "1") {
    std::ofstream(expected_file, std::ios::binary) << streams(outputs);
    GTEST_SKIP() << "wrote " << expected_file;
  }
  const std::string expected = read_file(expected_file);
  // NMEA datagrams carry no marker of the last one: a moment for them to arrive.
  static_cast<void>(test::wait_until([&] { return streams(outputs) == expected; }, std::chrono::seconds(2)));
  EXPECT_EQ(streams(outputs), expected) << "the status texts were:\n"
                                        << [&] {
                                             std::string all;
                                             for (const auto& m : recorder.messages()) all += m + "\n";
                                             return all;
                                           }();
}

INSTANTIATE_TEST_SUITE_P(Feeds, GoldenReplay,
                         ::testing::Values("quiet_race", "held_back_move", "move_during_push",
                                           "course_change_laps"),
                         [](const auto& row) { return row.param; });

}  // namespace
}  // namespace quaymark
