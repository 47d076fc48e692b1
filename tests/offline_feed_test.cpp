// A live feed recorded from the local feed server and replayed as the feed: the live updater
// receives the same positions in the same order, at the chosen speed, and a reconnect during a
// replay goes on where it stopped.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "offline/feed_recorder.hpp"
#include "offline/replay_client.hpp"
#include "support/frame_builder.hpp"
#include "support/wait.hpp"
#include "support/ws_server.hpp"
#include "tractrac/feed/live_updater.hpp"

namespace quaymark {
namespace {

namespace fs = std::filesystem;

const std::string MARK_A = "5a000000-0000-4000-8000-0000000000a1";
const std::string MARK_B = "5a000000-0000-4000-8000-0000000000b2";

// The positions a feed gave, in order.
class Positions {
 public:
  PositionCallback callback() {
    return [this](std::string_view id, double lat, double lon, std::optional<std::uint64_t>) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(id.substr(id.size() - 2)) + "@" + std::to_string(lat) + "," +
                      std::to_string(lon));
    };
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

fs::path temp_file(const char* stem) {
  std::random_device random;
  return fs::temp_directory_path() / (std::string(stem) + std::to_string(random()) + ".qmrec");
}

LiveUpdaterOptions quick_options() {
  LiveUpdaterOptions options;
  options.retry_pause = std::chrono::milliseconds(50);
  options.quick_failure_pause = std::chrono::milliseconds(20);
  return options;
}

TEST(OfflineFeed, ARecordedFeedReplaysTheSamePositionsInOrder) {
  const fs::path file = temp_file("quaymark-feed-");
  test::WsTestServer server;
  Positions live;
  {
    auto recorder = offline::FeedRecorder::start(file, "https://race.test/race.json", "{\"race\":1}");
    LiveUpdaterOptions options = quick_options();
    options.make_client = recorder->client_factory(make_websocket_client);
    auto feed = TracTracLiveUpdater::create({server.url("/feed")}, live.callback(), {}, {}, options);
    feed->start();
    // Subscribed: the client reads what the server sends from now on.
    ASSERT_TRUE(test::wait_until([&] {
      auto conns = server.connections();
      return !conns.empty() && !conns.back().texts.empty();
    }));
    ASSERT_TRUE(server.send_binary(test::FrameBuilder().mark(MARK_A, 54.1, 10.1, 1000).take()));
    ASSERT_TRUE(server.send_binary(
        test::FrameBuilder().mark(MARK_B, 54.2, 10.2, 2000).mark(MARK_A, 54.15, 10.15, 3000).take()));
    ASSERT_TRUE(test::wait_until([&] { return live.seen().size() == 3; }));
    ASSERT_TRUE(server.send_binary(test::FrameBuilder().mark(MARK_B, 54.25, 10.25, 4000).take()));
    ASSERT_TRUE(test::wait_until([&] { return live.seen().size() == 4; }));
    feed->stop();
    EXPECT_EQ(recorder->finish(), std::nullopt);
    EXPECT_EQ(recorder->frames(), 3u);
  }

  std::string error;
  auto recording = offline::read_recording(file, error);
  fs::remove(file);
  ASSERT_TRUE(recording) << error;
  EXPECT_EQ(recording->link, "https://race.test/race.json");
  EXPECT_EQ(recording->document, "{\"race\":1}");
  ASSERT_EQ(recording->frames.size(), 3u);

  // Replayed at 10 times the speed, through the live updater as the feed.
  auto source = offline::ReplaySource::create(std::make_shared<offline::Recording>(*recording), 10.0);
  Positions replayed;
  LiveUpdaterOptions options = quick_options();
  options.make_client = source->client_factory();
  auto feed = TracTracLiveUpdater::create({"wss://recorded.test/feed"}, replayed.callback(), {}, {}, options);
  feed->start();
  ASSERT_TRUE(source->wait_finished(std::chrono::seconds(30)));
  ASSERT_TRUE(test::wait_until([&] { return replayed.seen().size() == 4; }));
  feed->stop();
  EXPECT_EQ(replayed.seen(), live.seen());
}

TEST(OfflineFeed, AReplayStartingLaterCatchesUpAtOnceAndAReconnectGoesOn) {
  auto recording = std::make_shared<offline::Recording>();
  recording->link = "https://race.test/race.json";
  recording->document = "{}";
  // Two frames long before the start point, two after it, far apart in recorded time.
  recording->frames = {{1000, true, test::FrameBuilder().mark(MARK_A, 54.1, 10.1, 1).take()},
                       {2000, true, test::FrameBuilder().mark(MARK_B, 54.2, 10.2, 2).take()},
                       {600000, true, test::FrameBuilder().mark(MARK_A, 54.3, 10.3, 3).take()},
                       {600500, true, test::FrameBuilder().mark(MARK_B, 54.4, 10.4, 4).take()}};
  auto source = offline::ReplaySource::create(recording, 100.0, 599000);
  // The two early frames come at once; the others at (600000 − 599000) / 100 = 10 ms and 15 ms.
  auto first = std::make_shared<offline::ReplayClient>(source);
  first->open("wss://a.test/", {});
  ASSERT_EQ(first->receive().kind, ReceiveResult::Kind::message);
  EXPECT_EQ(source->position_ms() >= 599000, true);
  first->close();
  EXPECT_EQ(first->receive().kind, ReceiveResult::Kind::closed);
  // Another connection goes on with the second frame, not the first.
  auto second = std::make_shared<offline::ReplayClient>(source);
  second->open("wss://b.test/", {});
  std::vector<std::string> got;
  while (got.size() < 3) {
    const ReceiveResult r = second->receive();
    ASSERT_NE(r.kind, ReceiveResult::Kind::closed);
    if (r.kind == ReceiveResult::Kind::message) got.push_back(r.message.payload);
  }
  EXPECT_EQ(got[0], recording->frames[1].bytes);
  EXPECT_EQ(got[2], recording->frames[3].bytes);
  EXPECT_TRUE(source->finished());
  EXPECT_EQ(source->length_ms(), 600500u);
  // Played out: the connection stays quiet rather than ending, so no reconnect replays it again.
  EXPECT_EQ(second->receive().kind, ReceiveResult::Kind::no_data_yet);
}

}  // namespace
}  // namespace quaymark
