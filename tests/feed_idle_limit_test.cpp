// With the program's own feed settings: how long the feed keeps a server that stopped answering
// before it reports the connection lost and moves on. The figures are printed, not checked: only
// that the feed does notice.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/cut_frame_server.hpp"
#include "tractrac/feed/live_updater.hpp"

namespace quaymark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::CutFrameServer;

// The statuses with the moment each came, shared with the feed thread.
struct Timeline {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::string>> statuses;

  void add(const std::string& text) {
    std::lock_guard lock(mutex);
    statuses.emplace_back(Clock::now(), text);
  }
  // When the first status starting with `prefix` came, if it has.
  std::optional<std::pair<Clock::time_point, std::string>> first(const std::string& prefix) {
    std::lock_guard lock(mutex);
    for (const auto& entry : statuses) {
      if (entry.second.rfind(prefix, 0) == 0) return entry;
    }
    return std::nullopt;
  }
  bool wait_for(const std::string& prefix, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!first(prefix)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST(FeedIdleLimit, DefaultSettingsNoticeAServerThatStoppedAnswering) {
  struct Case {
    const char* name;
    std::string bytes;  // what the server writes after the subscriptions, before it goes quiet
  };
  const std::vector<Case> cases = {
      {"silent server (no data, pings unanswered)", ""},
      {"close frame, TCP kept open", "\x88\x02\x03\xe8"},
      {"reserved bit set, close unanswered", std::string("\xa2\x01\x00", 3)},
  };
  const LiveUpdaterOptions defaults;
  std::printf("feed defaults: idle limit %lld ms (a ping at half of it), close limit %lld ms\n",
              static_cast<long long>(defaults.idle_timeout.count()),
              static_cast<long long>(defaults.close_timeout.count()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CutFrameServer server(c.bytes, CutFrameServer::End::hang);
    auto timeline = std::make_shared<Timeline>();
    auto updater = TracTracLiveUpdater::create(
        {server.url("/feed")}, {}, [timeline](const StatusText& s) { timeline->add(s.text); }, {}, defaults);
    updater->start();
    ASSERT_TRUE(timeline->wait_for("Connected: ", 10s));
    ASSERT_TRUE(timeline->wait_for("Recv error: ", 120s));
    const auto connected = *timeline->first("Connected: ");
    const auto noticed = *timeline->first("Recv error: ");
    updater->stop();
    const double seconds = std::chrono::duration<double>(noticed.first - connected.first).count();
    std::printf("%-44s noticed %6.2f s after \"Connected\": %s\n", c.name, seconds, noticed.second.c_str());
  }
}

}  // namespace
}  // namespace quaymark
