// Replaying a recording as the live feed: ReplaySource plays the recorded frames at N times the
// speed they came, and each ReplayClient it makes is a feed client that receives them, so the
// forwarding core cannot tell a replay from the race. A reconnect goes on where the last client
// stopped; the frames before the starting point come at once, so the race is caught up first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "offline/recording.hpp"
#include "tractrac/feed/ws_client.hpp"

namespace quaymark::offline {

class ReplaySource : public std::enable_shared_from_this<ReplaySource> {
 public:
  using Clock = std::chrono::steady_clock;

  // `speed` > 0; `from_ms`: where in the recording the replay's clock starts.
  static std::shared_ptr<ReplaySource> create(std::shared_ptr<const Recording> recording, double speed,
                                              std::uint64_t from_ms = 0);

  // A factory for the feed's clients (LiveUpdaterOptions::make_client).
  std::function<std::shared_ptr<WebSocketClient>()> client_factory();

  // The recording's time the replay has reached, in milliseconds.
  std::uint64_t position_ms() const;
  std::uint64_t length_ms() const;
  // The race document as it was at the replay's position: the first, or a later one (a course
  // poll's) whose time has come.
  std::string document_now() const;
  // Every frame has been given to a client.
  bool finished() const;
  // Waits until finished or `limit`; true when finished.
  bool wait_finished(std::chrono::milliseconds limit) const;

  // For the clients: the next frame once it is due, waiting at most `wait`; nothing when none is
  // due yet or `cancelled` turned true.
  std::optional<FeedMessage> next(std::chrono::milliseconds wait, const std::atomic<bool>& cancelled);
  void wake();  // a client was closed: its waiting next() returns

 private:
  ReplaySource(std::shared_ptr<const Recording> recording, double speed, std::uint64_t from_ms);
  Clock::time_point due(const RecordedFrame& frame) const;

  const std::shared_ptr<const Recording> recording_;
  const double speed_;
  const std::uint64_t from_ms_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t cursor_ = 0;
  std::optional<Clock::time_point> started_;  // at the first frame asked for
};

// A time of the recording as "MM:SS", as the replay's clock shows it.
std::string replay_clock_text(std::uint64_t ms);

class ReplayClient : public WebSocketClient {
 public:
  explicit ReplayClient(std::shared_ptr<ReplaySource> source) : source_(std::move(source)) {}
  // Any address opens: the recording stands for every server the document names.
  void open(const std::string& url, const WebSocketOptions& options) override;
  void send_text(std::string_view text) override;  // the subscription goes nowhere
  ReceiveResult receive() override;
  void close() override;

 private:
  std::shared_ptr<ReplaySource> source_;
  std::mutex mutex_;
  bool opened_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace quaymark::offline
