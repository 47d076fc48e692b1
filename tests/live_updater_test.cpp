// The live feed against real local WebSocket servers: the round of addresses, the status texts,
// the subscription, the receive loop, servers that stop answering and stopping in every state.
#include "tractrac/feed/live_updater.hpp"
#include "tractrac/feed/reconnect_policy.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads.hpp"
#include "support/cut_frame_server.hpp"
#include "support/frame_builder.hpp"
#include "support/ws_server.hpp"

namespace quaymark {
namespace {

using namespace std::chrono_literals;
using test::After;
using test::ConnectionScript;
using test::CutFrameServer;
using test::FrameBuilder;
using test::FullBacklogListener;
using test::ScriptedFrame;
using test::Upgrade;
using test::WsServerOptions;
using test::WsTestServer;

// The status of a pause after a failed round, for a pause of `seconds`.
std::string unreachable(const std::string& seconds) {
  return "All servers unreachable.  Retrying in " + seconds + " s\u2026";
}
const std::string UNREACHABLE = unreachable("3");  // with the program's own pause
const std::string MARK_ID = "00010203-0405-0607-0809-0a0b0c0d0e0f";

// What the feed reported, shared with its callbacks so that it outlives a late feed thread.
struct Log {
  mutable std::mutex mutex;
  std::vector<std::string> statuses;
  std::vector<std::string> positions;  // "id lat lon thread-name"
  std::vector<int> histories;
  // Set before the start: the feed stops itself when `stop_at` is reported for the
  // `stop_at_times`th time, from its own thread, before it takes its next step.
  std::string stop_at;
  std::size_t stop_at_times = 0;
  std::weak_ptr<TracTracLiveUpdater> updater;
  std::vector<StatusText> told;  // every status with its tone

  void status(const StatusText& status) {
    {
      std::lock_guard lock(mutex);
      told.push_back(status);
    }
    this->status(status.text);
  }
  std::vector<StatusText> told_so_far() const {
    std::lock_guard lock(mutex);
    return told;
  }
  void status(const std::string& text) {
    bool stop_now = false;
    {
      std::lock_guard lock(mutex);
      statuses.push_back(text);
      stop_now =
          !stop_at.empty() && text == stop_at &&
          static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), text)) == stop_at_times;
    }
    if (stop_now) {
      if (auto u = updater.lock()) u->stop();
    }
  }
  std::vector<std::string> snapshot() const {
    std::lock_guard lock(mutex);
    return statuses;
  }
  std::size_t count(const std::string& text) const {
    auto s = snapshot();
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), text));
  }
  std::size_t count_prefix(const std::string& prefix) const {
    auto s = snapshot();
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
  }
  bool wait_for(const std::string& text, std::size_t times = 1) const {
    return WsTestServer::eventually([&] { return count(text) >= times; });
  }
  bool wait_for_prefix(const std::string& prefix, std::size_t times = 1) const {
    return WsTestServer::eventually([&] { return count_prefix(prefix) >= times; });
  }
  std::size_t position_count() const {
    std::lock_guard lock(mutex);
    return positions.size();
  }
};

struct Feed {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<TracTracLiveUpdater> updater;

  Feed(std::vector<std::string> uris, LiveUpdaterOptions options = {}, PositionCallback on_position = {}) {
    auto l = log;
    if (!on_position) {
      on_position = [l](std::string_view id, double lat, double lon, std::optional<std::uint64_t>) {
        std::lock_guard lock(l->mutex);
        l->positions.push_back(std::string(id) + " " + std::to_string(lat) + " " + std::to_string(lon) + " " +
                               current_thread_name());
      };
    }
    if (options.stop_wait == LiveUpdaterOptions{}.stop_wait) options.stop_wait = 20s;
    updater = TracTracLiveUpdater::create(
        std::move(uris), std::move(on_position), [l](const StatusText& s) { l->status(s); },
        [l](int seq) {
          std::lock_guard lock(l->mutex);
          l->histories.push_back(seq);
        },
        std::move(options));
    log->updater = updater;
  }
  void stop_at(const std::string& text, std::size_t times) {
    std::lock_guard lock(log->mutex);
    log->stop_at = text;
    log->stop_at_times = times;
  }
  ~Feed() { updater->stop(); }
};

// Cuts an address to the 60 characters the status texts show.
std::string cut60(const std::string& s) {
  return s.substr(0, 60);
}

// The address after the liveTime rewrite, without the time itself: "…liveTime=".
std::string rewritten_prefix(const std::string& address) {
  return address + (address.find('?') == std::string::npos ? "?" : "&") + "liveTime=";
}

TEST(LiveTimeRewrite, PutsThePresentIntoTheAddress) {
  struct Case {
    const char* name;
    std::string address;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"old time replaced", "wss://h/x?snapshot=0&liveTime=1600000000000",
       "wss://h/x?snapshot=0&liveTime=1700000000123"},
      {"every occurrence replaced", "wss://h/x?liveTime=1&a=b&liveTime=22",
       "wss://h/x?liveTime=1700000000123&a=b&liveTime=1700000000123"},
      {"no query: appended after ?", "wss://h/x", "wss://h/x?liveTime=1700000000123"},
      {"query: appended after &", "wss://h/x?a=b", "wss://h/x?a=b&liveTime=1700000000123"},
      {"liveTime= without digits left alone", "wss://h/x?liveTime=&a=1", "wss://h/x?liveTime=&a=1"},
      {"digits only up to the first non-digit", "wss://h/x?liveTime=12abc",
       "wss://h/x?liveTime=1700000000123abc"},
      {"other case is another parameter", "wss://h/x?livetime=5",
       "wss://h/x?livetime=5&liveTime=1700000000123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TracTracLiveUpdater::rewrite_live_time(c.address, 1700000000123ULL), c.expected) << c.name;
  }
}

TEST(ReconnectPolicy, TriesEachAddressInTurnThenPausesThenStartsOver) {
  struct Case {
    const char* name;
    std::size_t addresses;
    std::vector<std::string> steps;  // address index, or "pause"
  };
  const std::vector<Case> cases = {
      {"three", 3, {"0", "1", "2", "pause", "0", "1", "2", "pause", "0"}},
      {"one", 1, {"0", "pause", "0", "pause", "0"}},
      {"none: only pauses", 0, {"pause", "pause", "pause"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReconnectPolicy policy(c.addresses, 3000ms);
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      auto step = policy.next();
      steps.push_back(step.kind == ReconnectPolicy::Step::Kind::pause ? "pause"
                                                                      : std::to_string(step.address));
    }
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(ReconnectPolicy, PauseStatusGivesThePauseInSecondsWrittenShortest) {
  struct Case {
    std::chrono::milliseconds pause;
    std::string seconds;
  };
  const std::vector<Case> cases = {
      {3000ms, "3"},  {200ms, "0.2"},  {1500ms, "1.5"},   {20ms, "0.02"}, {1ms, "0.001"},    {1010ms, "1.01"},
      {100ms, "0.1"}, {60000ms, "60"}, {120000ms, "120"}, {0ms, "0"},     {-1500ms, "-1.5"},
  };
  for (const auto& c : cases) {
    ReconnectPolicy policy(2, c.pause);
    EXPECT_EQ(policy.pause(), c.pause);
    EXPECT_EQ(policy.pause_status(), unreachable(c.seconds)) << c.pause.count() << " ms";
  }
  // The program's own pause keeps the text it always had, byte for byte.
  EXPECT_EQ(ReconnectPolicy(1, LiveUpdaterOptions{}.retry_pause).pause_status(),
            "All servers unreachable.  Retrying in 3 s\u2026");
}

TEST(ReconnectPolicy, WaitsBrieflyAfterAQuickFailureOnlyWithinARound) {
  struct Case {
    const char* name;
    std::size_t addresses;
    std::size_t steps_taken;  // steps from next() before the attempt ended
    std::chrono::milliseconds lasted;
    std::chrono::milliseconds wait;
  };
  const std::vector<Case> cases = {
      {"refused at once", 3, 1, 0ms, 200ms},
      {"lost just under a second", 3, 2, 999ms, 200ms},
      {"lost at one second", 3, 1, 1000ms, 0ms},
      {"connection that lasted", 3, 2, 60000ms, 0ms},
      {"last of the round: the round's pause follows", 3, 3, 0ms, 0ms},
      {"only address: the round's pause follows", 1, 1, 5ms, 0ms},
      {"first of the second round", 2, 4, 10ms, 200ms},
      {"clock went backwards", 2, 1, -5ms, 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReconnectPolicy policy(c.addresses, 3000ms, 200ms);
    ReconnectPolicy::Step step;
    for (std::size_t i = 0; i < c.steps_taken; ++i) step = policy.next();
    ASSERT_EQ(step.kind, ReconnectPolicy::Step::Kind::connect);
    EXPECT_EQ(policy.wait_after_attempt(c.lasted), c.wait);
    EXPECT_EQ(policy.pause(), 3000ms);
    // The wait changes nothing in the order: the next step is the one it would have been.
    ReconnectPolicy same(c.addresses, 3000ms);
    for (std::size_t i = 0; i < c.steps_taken; ++i) same.next();
    EXPECT_EQ(policy.next(), same.next());
  }
  // Without a quick-failure pause the policy never waits between addresses.
  ReconnectPolicy plain(3, 3000ms);
  plain.next();
  EXPECT_EQ(plain.wait_after_attempt(0ms), 0ms);
  EXPECT_EQ(LiveUpdaterOptions{}.quick_failure_pause, 200ms);
}

// The face colours a step of the feed by its tone alone: each kind of step, with the tone it has.
TEST(LiveUpdater, EveryStatusCarriesTheToneOfWhatHappened) {
  WsTestServer server;
  const std::string refused = WsTestServer::refused_url();
  LiveUpdaterOptions options;
  options.retry_pause = 100ms;
  Feed feed({refused}, options);
  feed.updater->start();
  ASSERT_TRUE(WsTestServer::eventually([&] { return feed.log->told_so_far().size() >= 4; }));
  feed.updater->stop();
  Feed live({server.url("/feed")});
  live.updater->start();
  ASSERT_TRUE(WsTestServer::eventually([&] { return live.updater->is_connected(); }));
  live.updater->stop();

  struct Row {
    const char* shows;
    std::string starts;
    StatusTone tone;
  };
  const std::vector<Row> rows = {
      {"an address being tried is on its way", "Connecting to ", StatusTone::waiting},
      {"an address that failed is a problem", "Failed ", StatusTone::problem},
      {"a round in which every address failed is an error", "All servers unreachable.", StatusTone::error},
      {"a connection is good news", "Connected: ", StatusTone::good},
      {"a stop the user asked for is no failure", "Stopped.", StatusTone::good},
  };
  std::vector<StatusText> told = feed.log->told_so_far();
  for (const auto& s : live.log->told_so_far()) told.push_back(s);
  for (const auto& row : rows) {
    const auto found = std::find_if(told.begin(), told.end(),
                                    [&](const StatusText& s) { return s.text.rfind(row.starts, 0) == 0; });
    ASSERT_NE(found, told.end()) << row.shows;
    EXPECT_EQ(found->tone, row.tone) << row.shows << ": " << found->text;
  }
}

TEST(LiveUpdater, ServerThatClosesAtOnceIsConnectedToAtAModestRate) {
  struct Case {
    const char* name;
    Upgrade upgrade;
  };
  const std::vector<Case> cases = {
      {"upgrades and closes at once", Upgrade::close_after_upgrade},
      {"declines the upgrade", Upgrade::decline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    server.set_default_script({c.upgrade, {}, After::close});
    // As many addresses as the feed keeps, all on the one server: no round's pause within 2 s.
    std::vector<std::string> uris;
    for (int i = 0; i < 20; ++i) uris.push_back(server.url("/s" + std::to_string(i)));
    LiveUpdaterOptions options;
    options.retry_pause = 60s;
    Feed feed(uris, options);
    feed.updater->start();
    ASSERT_TRUE(WsTestServer::eventually([&] { return server.accepted() >= 1; }));
    std::this_thread::sleep_for(2s);
    const std::size_t accepted = server.accepted();
    feed.updater->stop();
    // 200 ms apart: about ten; without the pause it was hundreds.
    EXPECT_LT(accepted, 18u);
    EXPECT_GE(accepted, 2u);  // the feed does go on to the next address
    EXPECT_EQ(feed.log->count_prefix("All servers unreachable."), 0u);
  }
}

TEST(LiveUpdater, LongAddressListIsCutToTheCapAndSaysSoOnce) {
  struct Case {
    std::size_t given;
    std::size_t cap;
    std::size_t kept;
    std::string status;  // "" when nothing is left out
  };
  const std::vector<Case> cases = {
      {0, 20, 0, ""},
      {20, 20, 20, ""},
      {21, 20, 20, "Using the first 20 of 21 data servers."},
      {3000, 20, 20, "Using the first 20 of 3000 data servers."},
      {5, 3, 3, "Using the first 3 of 5 data servers."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::vector<std::string> uris;
    for (std::size_t i = 0; i < c.given; ++i) uris.push_back(WsTestServer::refused_url() + std::to_string(i));
    LiveUpdaterOptions options;
    options.max_addresses = c.cap;
    options.retry_pause = 60s;
    options.quick_failure_pause = 1ms;
    Feed feed(uris, options);
    EXPECT_EQ(feed.updater->given_address_count(), c.given);
    ASSERT_EQ(feed.updater->ws_uris().size(), c.kept);
    for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(feed.updater->ws_uris()[i], uris[i]);
    if (c.given > 100) continue;  // the list alone is the point; a round of 20 is run below
    feed.updater->start();
    ASSERT_TRUE(feed.log->wait_for(unreachable("60")));
    auto s = feed.log->snapshot();
    if (c.status.empty()) {
      EXPECT_EQ(feed.log->count_prefix("Using the first "), 0u);
    } else {
      EXPECT_EQ(s[0], c.status);
      EXPECT_EQ(feed.log->count(c.status), 1u);
    }
    EXPECT_EQ(feed.log->count_prefix("Connecting to "), c.kept);
    if (!uris.empty()) {
      EXPECT_EQ(feed.log->count("Connecting to " + uris.back() + " \u2026"), c.given == c.kept ? 1u : 0u);
    }
  }
  EXPECT_EQ(LiveUpdaterOptions{}.max_addresses, 20u);
}

TEST(LiveUpdater, SubscribesToTheTenSequencesByteForByte) {
  WsTestServer server;
  Feed feed({server.url("/feed")});
  feed.updater->start();
  ASSERT_TRUE(WsTestServer::eventually([&] {
    auto c = server.connections();
    return !c.empty() && c[0].texts.size() >= 10;
  }));
  const std::vector<std::string> expected = {
      R"({"type": 103, "sequenceType": 18, "sequence": 0})",
      R"({"type": 103, "sequenceType": 19, "sequence": 0})",
      R"({"type": 103, "sequenceType": 25, "sequence": 0})",
      R"({"type": 103, "sequenceType": 26, "sequence": 0})",
      R"({"type": 103, "sequenceType": 27, "sequence": 0})",
      R"({"type": 103, "sequenceType": 35, "sequence": 0})",
      R"({"type": 103, "sequenceType": 34, "sequence": 0})",
      R"({"type": 103, "sequenceType": 39, "sequence": 0})",
      R"({"type": 103, "sequenceType": 38, "sequence": 0})",
      R"({"type": 103, "sequenceType": 50, "sequence": 0})",
  };
  auto connection = server.connections()[0];
  EXPECT_EQ(connection.texts, expected);
  EXPECT_EQ(TracTracLiveUpdater::subscription_messages(), expected);

  // The upgrade request carries the viewer's origin and the browser's user agent, and the
  // address with its liveTime set to the present.
  auto header = [&](const std::string& name) {
    for (const auto& [n, v] : connection.headers) {
      if (n == name) return v;
    }
    return std::string();
  };
  EXPECT_EQ(header("Origin"), "https://live.tractrac.com");
  EXPECT_NE(header("User-Agent").find("Chrome/"), std::string::npos);
  ASSERT_EQ(connection.target.rfind("/feed?liveTime=", 0), 0u) << connection.target;
  std::uint64_t sent_time = std::stoull(connection.target.substr(std::string("/feed?liveTime=").size()));
  auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  EXPECT_LE(sent_time, now);
  EXPECT_GT(sent_time + 600000, now);  // taken at connecting, not some fixed or old time
}

TEST(LiveUpdater, DeliversPositionsAndHistoryOnTheFeedThread) {
  WsTestServer server;
  server.set_default_script(
      {Upgrade::accept,
       {ScriptedFrame{
           0ms, FrameBuilder().end_stored_data(26).mark(MARK_ID, 60.25, 5.125, 1700000000000).take(), true}},
       After::stay_open});
  Feed feed({server.url()});
  feed.updater->start();
  ASSERT_TRUE(WsTestServer::eventually([&] { return feed.log->position_count() == 1; }));
  std::lock_guard lock(feed.log->mutex);
  EXPECT_EQ(feed.log->positions[0], MARK_ID + " 60.250000 5.125000 TracTracWS");
  EXPECT_EQ(feed.log->histories, std::vector<int>{26});
}

TEST(LiveUpdater, LostSecondOfThreeGoesOnToTheThirdThenPausesAndStartsOver) {
  WsTestServer second;
  // One frame on the first connection only: a later one could bring no second position.
  second.queue_script({Upgrade::accept,
                       {ScriptedFrame{0ms, FrameBuilder().mark(MARK_ID, 1, 2, 3).take(), true}},
                       After::close});
  second.set_default_script({Upgrade::accept, {}, After::close});
  const std::string a = WsTestServer::refused_url() + "first";
  const std::string b = second.url("/second");
  const std::string c = WsTestServer::refused_url() + "third";
  LiveUpdaterOptions options;
  options.retry_pause = 200ms;
  Feed feed({a, b, c}, options);
  // The second round begins, and ends there: the stop comes before the feed tries the first address again.
  feed.stop_at("Connecting to " + a + " \u2026", 2);
  feed.updater->start();
  ASSERT_TRUE(WsTestServer::eventually([&] { return !feed.updater->is_running(); }));

  auto s = feed.log->snapshot();
  ASSERT_GE(s.size(), 11u);
  const std::vector<std::string> prefixes = {
      "Connecting to " + a + " \u2026",
      "Failed " + a + ": WS connect failed for " + rewritten_prefix(a),
      "Connecting to " + b + " \u2026",
      "Connected: " + rewritten_prefix(b),
      "Recv error: connection closed by the server",
      "Failed " + b + ": Connection to " + rewritten_prefix(b),
      "Connecting to " + c + " \u2026",
      "Failed " + c + ": WS connect failed for " + rewritten_prefix(c),
      unreachable("0.2"),
      "Connecting to " + a + " \u2026",
  };
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_EQ(s[i].rfind(prefixes[i], 0), 0u) << "status " << i << ": " << s[i];
  }
  EXPECT_EQ(s[5].substr(s[5].size() - 5), " lost");
  EXPECT_EQ(feed.log->count_prefix("Connected: "), 1u);
  EXPECT_EQ(second.accepted(), 1u);
  EXPECT_EQ(feed.log->position_count(), 1u);
}

TEST(LiveUpdater, LongAddressesAreCutTo60CharactersInStatusesButNotInFailureTexts) {
  WsTestServer server;
  server.set_default_script({Upgrade::accept, {}, After::close});
  auto pad = [](std::string s) {
    s += "?p=";
    s.resize(80, 'x');
    return s;
  };
  const std::string refused = pad(WsTestServer::refused_url() + "r");
  const std::string lost = pad(server.url("/l"));
  ASSERT_EQ(refused.size(), 80u);
  Feed feed({refused, lost});
  feed.updater->start();
  ASSERT_TRUE(feed.log->wait_for_prefix("Failed " + cut60(lost) + ": "));
  feed.updater->stop();

  auto s = feed.log->snapshot();
  ASSERT_GE(s.size(), 6u);
  EXPECT_EQ(s[0], "Connecting to " + cut60(refused) + " \u2026");
  EXPECT_EQ(s[1].rfind("Failed " + cut60(refused) + ": WS connect failed for " + refused + "&liveTime=", 0),
            0u)
      << s[1];
  EXPECT_EQ(s[2], "Connecting to " + cut60(lost) + " \u2026");
  // The rewritten address is longer than 60 characters too; the status shows its first 60.
  EXPECT_EQ(s[3], "Connected: " + cut60(lost));
  EXPECT_EQ(s[4].rfind("Recv error: ", 0), 0u) << s[4];
  EXPECT_EQ(s[5].rfind("Failed " + cut60(lost) + ": Connection to " + lost + "&liveTime=", 0), 0u) << s[5];
  EXPECT_EQ(s[5].substr(s[5].size() - 5), " lost");
}

TEST(LiveUpdater, EmptyAddressListKeepsReportingUnreachableUntilStopped) {
  LiveUpdaterOptions options;
  options.retry_pause = 20ms;
  Feed feed({}, options);
  feed.updater->start();
  ASSERT_TRUE(feed.log->wait_for(unreachable("0.02"), 3));
  feed.updater->stop();
  EXPECT_FALSE(feed.updater->is_running());
  auto s = feed.log->snapshot();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s.back(), "Stopped.");
  for (std::size_t i = 0; i + 1 < s.size(); ++i) EXPECT_EQ(s[i], unreachable("0.02"));
}

TEST(LiveUpdater, ErrorFromThePositionCallbackFailsTheAddressWithItsOwnText) {
  WsTestServer server;
  server.set_default_script({Upgrade::accept,
                             {ScriptedFrame{0ms, FrameBuilder().mark(MARK_ID, 1, 2, 3).take(), true}},
                             After::stay_open});
  const std::string address = server.url();
  Feed feed({address}, {}, [](std::string_view, double, double, std::optional<std::uint64_t>) {
    throw std::runtime_error("position store full");
  });
  feed.updater->start();
  ASSERT_TRUE(feed.log->wait_for(UNREACHABLE));
  auto s = feed.log->snapshot();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[2], "Failed " + address + ": position store full");
  EXPECT_EQ(s[3], UNREACHABLE);
  EXPECT_EQ(feed.log->count_prefix("Recv error"), 0u);
  // The failed connection was closed.
  EXPECT_TRUE(WsTestServer::eventually([&] { return server.connections()[0].ended; }));
}

// A real client whose first receive brings a given outcome instead of reading, as another transport might.
class FirstReceiveClient final : public WebSocketClient {
 public:
  explicit FirstReceiveClient(std::function<ReceiveResult()> first)
      : inner_(make_websocket_client()), first_(std::move(first)) {}
  void open(const std::string& url, const WebSocketOptions& options) override { inner_->open(url, options); }
  void send_text(std::string_view text) override { inner_->send_text(text); }
  ReceiveResult receive() override {
    if (!used_) {
      used_ = true;
      return first_();
    }
    return inner_->receive();
  }
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<WebSocketClient> inner_;
  std::function<ReceiveResult()> first_;
  bool used_ = false;
};

TEST(LiveUpdater, NoDataYetAndEmptyMessagesKeepTheConnectionClosedOrFailedEndIt) {
  using Kind = ReceiveResult::Kind;
  struct Case {
    const char* name;
    std::function<ReceiveResult()> first;
    std::string status;  // "" when the connection is kept
  };
  const std::vector<Case> cases = {
      {"no data yet", [] { return ReceiveResult::nothing_yet(); }, ""},
      {"empty message",
       [] {
         return ReceiveResult::received(FeedMessage{"", true});
       },
       ""},
      {"closed",
       [] { return ReceiveResult::ended(Kind::closed, "connection closed by the server (code 1001)"); },
       "Recv error: connection closed by the server (code 1001)"},
      // The words of an error text mean nothing: only its kind counts.
      {"failed, saying timed out",
       [] { return ReceiveResult::ended(Kind::failed, "The read operation timed out"); },
       "Recv error: The read operation timed out"},
      {"failed, saying EAGAIN",
       [] { return ReceiveResult::ended(Kind::failed, "[Errno 11] EAGAIN, try again"); },
       "Recv error: [Errno 11] EAGAIN, try again"},
      {"thrown", []() -> ReceiveResult { throw std::runtime_error("socket gone"); },
       "Recv error: socket gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    server.set_default_script({Upgrade::accept,
                               {ScriptedFrame{0ms, FrameBuilder().mark(MARK_ID, 1, 2, 3).take(), true}},
                               After::stay_open});
    LiveUpdaterOptions options;
    options.make_client = [first = c.first] { return std::make_shared<FirstReceiveClient>(first); };
    options.retry_pause = 60s;
    Feed feed({server.url()}, options);
    feed.updater->start();
    if (c.status.empty()) {
      ASSERT_TRUE(WsTestServer::eventually([&] { return feed.log->position_count() == 1; }));
      EXPECT_EQ(feed.log->count_prefix("Recv error"), 0u);
      EXPECT_EQ(feed.log->count_prefix("Failed"), 0u);
    } else {
      ASSERT_TRUE(feed.log->wait_for(unreachable("60")));
      auto s = feed.log->snapshot();
      ASSERT_GE(s.size(), 4u);
      EXPECT_EQ(s[2], c.status);
      EXPECT_EQ(s[3].rfind("Failed ", 0), 0u) << s[3];
      EXPECT_EQ(feed.log->position_count(), 0u);
    }
  }
}

TEST(LiveUpdater, IdleConnectionOutlivesTheClientsReceiveTimeOutsAndIdleLimitsWhilePingsAreAnswered) {
  WsTestServer server;  // sends nothing, but answers pings
  LiveUpdaterOptions options;
  options.idle_timeout = 500ms;
  Feed feed({server.url()}, options);
  feed.updater->start();
  ASSERT_TRUE(feed.log->wait_for_prefix("Connected: "));
  // The client gives up each receive after about a second without a message; five idle limits.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(server.send_binary(FrameBuilder().mark(MARK_ID, 1, 2, 3).take()));
  ASSERT_TRUE(WsTestServer::eventually([&] { return feed.log->position_count() == 1; }));
  EXPECT_EQ(server.accepted(), 1u);
  EXPECT_EQ(feed.log->count_prefix("Recv error"), 0u);
}

TEST(LiveUpdater, ServerThatStopsAnsweringIsLeftForTheNextAddress) {
  // Each first server completes the upgrade, takes the ten subscriptions, writes its bytes and then
  // never reads or writes again: no answer to a ping, none to a close handshake.
  const std::string PROTOCOL = "Recv error: receive failed: protocol error, close not answered within 300 ms";
  struct Case {
    const char* name;
    std::string bytes;
    std::chrono::milliseconds idle_timeout;  // 60 s: only the close limit ends the connection in time
    std::string recv_error;
  };
  const std::vector<Case> cases = {
      {"silent", "", 600ms, "Recv error: receive failed: nothing received for 600 ms, pings unanswered"},
      {"a frame header claiming 2^63 bytes", std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10), 60s,
       PROTOCOL},
      {"invalid UTF-8 in a text frame", "\x81\x02\xc3\x28", 60s, PROTOCOL},
      {"a reserved bit set", std::string("\xa2\x01\x00", 3), 60s, PROTOCOL},
      {"its close frame, TCP kept open", "\x88\x02\x03\xe8", 60s,
       "Recv error: connection closed by the server (code 1000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CutFrameServer first(c.bytes, CutFrameServer::End::hang);
    WsTestServer second;
    const std::string a = first.url("/a");
    const std::string b = second.url("/b");
    LiveUpdaterOptions options;
    options.idle_timeout = c.idle_timeout;
    options.close_timeout = 300ms;
    options.retry_pause = 60s;
    Feed feed({a, b}, options);
    feed.updater->start();
    ASSERT_TRUE(feed.log->wait_for_prefix("Connected: ", 2));
    auto s = feed.log->snapshot();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0], "Connecting to " + a + " \u2026");
    EXPECT_EQ(s[1].rfind("Connected: " + rewritten_prefix(a), 0), 0u) << s[1];
    EXPECT_EQ(s[2], c.recv_error);
    EXPECT_EQ(s[3].rfind("Failed " + a + ": Connection to " + rewritten_prefix(a), 0), 0u) << s[3];
    EXPECT_EQ(s[3].substr(s[3].size() - 5), " lost");
    EXPECT_EQ(s[4], "Connecting to " + b + " \u2026");
    EXPECT_EQ(s[5].rfind("Connected: " + rewritten_prefix(b), 0), 0u) << s[5];
    EXPECT_TRUE(feed.updater->is_connected());
    EXPECT_EQ(feed.updater->address_index(), std::optional<std::size_t>(1));
  }
  EXPECT_EQ(LiveUpdaterOptions{}.idle_timeout, 40s);
  EXPECT_EQ(LiveUpdaterOptions{}.close_timeout, 3s);
}

TEST(LiveUpdater, StopEndsTheThreadInEveryState) {
  {
    SCOPED_TRACE("connecting: the server never answers the upgrade");
    WsTestServer server;
    server.set_default_script({Upgrade::never_answer, {}, After::stay_open});
    LiveUpdaterOptions options;
    options.open_timeout = 300s;  // only the stop can end this attempt
    options.stop_wait = 5s;
    Feed feed({server.url()}, options);
    feed.updater->start();
    ASSERT_TRUE(WsTestServer::eventually([&] {
      auto c = server.connections();
      return !c.empty() && !c[0].headers.empty();
    }));
    feed.updater->stop();
    EXPECT_FALSE(feed.updater->is_running());
    EXPECT_EQ(feed.log->count_prefix("Connected"), 0u);
    EXPECT_EQ(feed.log->snapshot().back(), "Stopped.");
  }
  {
    SCOPED_TRACE("connecting: the TCP connect never completes");
    FullBacklogListener stalled;
    LiveUpdaterOptions options;
    options.open_timeout = 300s;  // only the stop can end this attempt
    options.stop_wait = 5s;
    Feed feed({stalled.url()}, options);
    feed.updater->start();
    ASSERT_TRUE(feed.log->wait_for_prefix("Connecting to "));
    std::this_thread::sleep_for(100ms);  // into the connect; a stop before it is seen as well
    feed.updater->stop();
    EXPECT_FALSE(feed.updater->is_running());
    EXPECT_EQ(feed.log->count_prefix("Connected"), 0u);
    EXPECT_EQ(feed.log->snapshot().back(), "Stopped.");
  }
  {
    SCOPED_TRACE("connected");
    WsTestServer server;
    Feed feed({server.url()});
    feed.updater->start();
    ASSERT_TRUE(WsTestServer::eventually([&] {
      auto c = server.connections();
      return !c.empty() && c[0].texts.size() == 10;
    }));
    feed.updater->stop();
    EXPECT_FALSE(feed.updater->is_running());
    auto s = feed.log->snapshot();
    EXPECT_EQ(s.back(), "Stopped.");
    EXPECT_EQ(s.size(), 3u);  // Connecting, Connected, Stopped: no receive error, no lost connection
    EXPECT_TRUE(WsTestServer::eventually([&] { return server.connections()[0].ended; }));
  }
  {
    SCOPED_TRACE("pausing");
    LiveUpdaterOptions options;
    options.retry_pause = 120s;
    Feed feed({WsTestServer::refused_url()}, options);
    feed.updater->start();
    ASSERT_TRUE(feed.log->wait_for(unreachable("120")));
    feed.updater->stop();
    EXPECT_FALSE(feed.updater->is_running());
    EXPECT_EQ(feed.log->snapshot().back(), "Stopped.");
  }
  {
    SCOPED_TRACE("pausing after a quick failure, between two addresses");
    LiveUpdaterOptions options;
    options.quick_failure_pause = 120s;
    const std::string first = WsTestServer::refused_url() + "1";
    Feed feed({first, WsTestServer::refused_url() + "2"}, options);
    feed.updater->start();
    ASSERT_TRUE(feed.log->wait_for_prefix("Failed " + first));
    feed.updater->stop();
    EXPECT_FALSE(feed.updater->is_running());
    auto s = feed.log->snapshot();
    EXPECT_EQ(s.size(), 2u);  // the second address is never tried and no "Stopped." follows
    EXPECT_EQ(feed.log->count_prefix("Connecting to "), 1u);
  }
  {
    SCOPED_TRACE("between two addresses: no \"Stopped.\"");
    auto log = std::make_shared<Log>();
    std::weak_ptr<TracTracLiveUpdater> weak;
    const std::string first = WsTestServer::refused_url() + "1";
    auto updater = TracTracLiveUpdater::create({first, WsTestServer::refused_url() + "2"}, {},
                                               [log, &weak](const StatusText& s) {
                                                 log->status(s.text);
                                                 // A stop that arrives just as the first address has failed.
                                                 if (s.tone == StatusTone::problem) {
                                                   if (auto u = weak.lock()) u->stop();
                                                 }
                                               });
    weak = updater;
    updater->start();
    ASSERT_TRUE(WsTestServer::eventually([&] { return !updater->is_running(); }));
    auto s = log->snapshot();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "Connecting to " + first + " \u2026");
    EXPECT_EQ(s[1].rfind("Failed " + first, 0), 0u);
  }
}

TEST(LiveUpdater, StartRunsOneThreadAndStartsAgainAfterAStop) {
  WsTestServer server;
  Feed feed({server.url()});
  feed.updater->start();
  feed.updater->start();
  ASSERT_TRUE(feed.log->wait_for_prefix("Connected: "));
  EXPECT_TRUE(feed.updater->is_running());
  EXPECT_EQ(feed.log->count_prefix("Connecting to "), 1u);
  EXPECT_EQ(server.accepted(), 1u);

  feed.updater->stop();
  EXPECT_FALSE(feed.updater->is_running());
  feed.updater->start();
  ASSERT_TRUE(feed.log->wait_for_prefix("Connected: ", 2));
  EXPECT_TRUE(feed.updater->is_running());
  EXPECT_EQ(server.accepted(), 2u);
}

TEST(LiveUpdater, SecureFeedNeedsATrustedCertificate) {
  WsServerOptions tls;
  tls.tls = true;
  WsTestServer server(tls);
  server.set_default_script({Upgrade::accept,
                             {ScriptedFrame{0ms, FrameBuilder().mark(MARK_ID, 1, 2, 3).take(), true}},
                             After::stay_open});
  {
    SCOPED_TRACE("test CA trusted");
    LiveUpdaterOptions options;
    options.ca_file = WsTestServer::ca_file();
    Feed feed({server.url("/", "localhost")}, options);
    feed.updater->start();
    ASSERT_TRUE(WsTestServer::eventually([&] { return feed.log->position_count() == 1; }));
  }
  {
    SCOPED_TRACE("system roots only");
    const std::string address = server.url("/", "localhost");
    Feed feed({address});
    feed.updater->start();
    ASSERT_TRUE(feed.log->wait_for(UNREACHABLE));
    auto s = feed.log->snapshot();
    EXPECT_EQ(s[1].rfind("Failed " + address + ": WS connect failed for " + address + "?liveTime=", 0), 0u)
        << s[1];
    EXPECT_NE(s[1].find("certificate"), std::string::npos) << s[1];
    EXPECT_EQ(feed.log->count_prefix("Connected"), 0u);
  }
}

TEST(LiveUpdater, RotateToFrontMovesOneAddressFirstAndKeepsTheRestInOrder) {
  const std::vector<std::string> abcd = {"a", "b", "c", "d"};
  struct Row {
    std::size_t first;
    std::size_t cap;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {0, 20, {"a", "b", "c", "d"}},  // already first
      {1, 20, {"b", "c", "d", "a"}}, {3, 20, {"d", "a", "b", "c"}},
      {4, 20, {"a", "b", "c", "d"}},  // out of range: unchanged
      {1, 3, {"b", "c", "a", "d"}},   // only the addresses within the cap take part
      {3, 3, {"a", "b", "c", "d"}},   // beyond the cap: unchanged
  };
  for (const Row& row : rows) {
    std::vector<std::string> addresses = abcd;
    TracTracLiveUpdater::rotate_to_front(addresses, row.first, row.cap);
    EXPECT_EQ(addresses, row.expected) << "first " << row.first << ", cap " << row.cap;
  }
}

TEST(LiveUpdater, TellsWhetherItIsConnectedAndToWhichAddress) {
  WsTestServer silent;
  silent.set_default_script({Upgrade::never_answer, {}, After::stay_open});
  WsTestServer good;
  LiveUpdaterOptions options;
  options.open_timeout = 1s;
  options.retry_pause = 100ms;
  Feed feed({silent.url("/first"), good.url("/second")}, options);
  EXPECT_FALSE(feed.updater->is_connected());
  EXPECT_EQ(feed.updater->address_index(), std::nullopt);
  EXPECT_EQ(feed.updater->last_connected_index(), std::nullopt);
  feed.updater->start();

  // Waiting for the first server's upgrade: trying it, not connected.
  ASSERT_TRUE(WsTestServer::eventually([&] {
    auto c = silent.connections();
    return !c.empty() && !c[0].headers.empty();
  }));
  EXPECT_FALSE(feed.updater->is_connected());
  EXPECT_EQ(feed.updater->address_index(), std::optional<std::size_t>(0));
  EXPECT_EQ(feed.updater->last_connected_index(), std::nullopt);

  // Its time-out passes and the second one answers.
  ASSERT_TRUE(WsTestServer::eventually([&] { return feed.updater->is_connected(); }));
  EXPECT_EQ(feed.updater->address_index(), std::optional<std::size_t>(1));
  EXPECT_EQ(feed.updater->last_connected_index(), std::optional<std::size_t>(1));
  EXPECT_EQ(silent.accepted(), 1u);

  // Once that connection is lost the feed is no longer connected, but remembers where it was.
  good.set_default_script({Upgrade::decline, {}, After::close});
  // The client may hear the upgrade before the server has counted the connection as its current one.
  ASSERT_TRUE(WsTestServer::eventually([&] { return good.end_current(After::drop); }));
  ASSERT_TRUE(WsTestServer::eventually([&] { return silent.accepted() >= 2; }));
  EXPECT_FALSE(feed.updater->is_connected());
  EXPECT_EQ(feed.updater->last_connected_index(), std::optional<std::size_t>(1));

  feed.updater->stop();
  EXPECT_FALSE(feed.updater->is_connected());
}

}  // namespace
}  // namespace quaymark
