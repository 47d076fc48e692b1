/*
 * Plays recorded frames against a steady clock. A ReplaySource holds the one cursor and start
 * time, guarded by its mutex, and next() gives out each frame when it falls due; ReplayClient
 * objects add only their own opened and closed state. The clock starts at the first next(), not at
 * creation. Closing a client raises its flag and then wakes the source, so that a waiting
 * receive() returns early.
 */
#include "offline/replay_client.hpp"

#include <algorithm>
#include <cstdio>

namespace quaymark::offline {

// Minutes are not folded into hours and part seconds are dropped: 3725999 ms gives "62:05".
std::string replay_clock_text(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60));
  return text;
}

std::shared_ptr<ReplaySource> ReplaySource::create(std::shared_ptr<const Recording> recording, double speed,
                                                   std::uint64_t from_ms) {
  // The constructor is private, so make_shared cannot reach it; shared ownership is needed for
  // shared_from_this() in client_factory().
  return std::shared_ptr<ReplaySource>(new ReplaySource(std::move(recording), speed, from_ms));
}

ReplaySource::ReplaySource(std::shared_ptr<const Recording> recording, double speed, std::uint64_t from_ms)
    : recording_(std::move(recording)), speed_(speed > 0 ? speed : 1.0), from_ms_(from_ms) {}

std::function<std::shared_ptr<WebSocketClient>()> ReplaySource::client_factory() {
  return [self = shared_from_this()]() -> std::shared_ptr<WebSocketClient> {
    return std::make_shared<ReplayClient>(self);
  };
}

// Called with the lock held and started_ set. Starting from 60000 at speed 4, a frame at 68000 is
// due 2000 ms after the start. The first test also keeps the unsigned subtraction from wrapping.
ReplaySource::Clock::time_point ReplaySource::due(const RecordedFrame& frame) const {
  if (frame.at_ms <= from_ms_) return *started_;
  const double real_ms = static_cast<double>(frame.at_ms - from_ms_) / speed_;
  return *started_ + std::chrono::microseconds(static_cast<std::int64_t>(real_ms * 1000.0));
}

std::optional<FeedMessage> ReplaySource::next(std::chrono::milliseconds wait,
                                              const std::atomic<bool>& cancelled) {
  std::unique_lock lock(mutex_);
  if (!started_) started_ = Clock::now();
  const auto until = Clock::now() + wait;
  while (!cancelled) {
    if (cursor_ >= recording_->frames.size()) {
      // Waits even though no frame is left, so a caller that keeps receiving does not spin.
      changed_.wait_until(lock, until);
      return std::nullopt;
    }
    const RecordedFrame& frame = recording_->frames[cursor_];
    const auto when = due(frame);
    if (Clock::now() >= when) {
      ++cursor_;
      // Wakes wait_finished(), which waits on the same condition.
      if (cursor_ == recording_->frames.size()) changed_.notify_all();
      return FeedMessage{frame.bytes, frame.binary};
    }
    // Wakes at the due time or the caller's limit, whichever is first. Only the limit ends the
    // call; a due frame, a wake() or a spurious wake-up goes round the loop and checks everything
    // again.
    if (changed_.wait_until(lock, std::min(when, until)) == std::cv_status::timeout &&
        Clock::now() >= until) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void ReplaySource::wake() {
  // next() holds this mutex from its check of `cancelled` until it waits, so taking it here keeps
  // the notification from falling between the two and being lost.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

std::uint64_t ReplaySource::position_ms() const {
  std::lock_guard lock(mutex_);
  if (!started_) return from_ms_;
  const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - *started_).count();
  const auto reached = from_ms_ + static_cast<std::uint64_t>(elapsed * speed_);
  // length_ms() takes no lock and reads only the unchanging recording, so it can be called with
  // the mutex held.
  return std::min(reached, length_ms());
}

std::string ReplaySource::document_now() const {
  // position_ms() locks the mutex itself, which is not recursive, so it must not be held here.
  const std::uint64_t now = position_ms();
  const std::string* latest = &recording_->document;
  for (const auto& later : recording_->later_documents) {
    if (later.at_ms <= now) latest = &later.bytes;
  }
  return *latest;
}

std::uint64_t ReplaySource::length_ms() const {
  return recording_->frames.empty() ? 0 : recording_->frames.back().at_ms;
}

bool ReplaySource::finished() const {
  std::lock_guard lock(mutex_);
  return cursor_ >= recording_->frames.size();
}

bool ReplaySource::wait_finished(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return cursor_ >= recording_->frames.size(); });
}

void ReplayClient::open(const std::string& /*url*/, const WebSocketOptions& /*options*/) {
  std::lock_guard lock(mutex_);
  // A closed client stays closed; reconnecting takes a new one from the factory.
  if (closed_) throw WebSocketError("closed before it opened");
  opened_ = true;
}

void ReplayClient::send_text(std::string_view /*text*/) {
  std::lock_guard lock(mutex_);
  if (!opened_ || closed_) throw WebSocketError("not connected");
}

ReceiveResult ReplayClient::receive() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return ReceiveResult::ended(ReceiveResult::Kind::closed, "closed");
    if (!opened_) return ReceiveResult::ended(ReceiveResult::Kind::failed, "never opened");
  }
  // close() raises `closed_` and wakes the source's wait.
  auto message = source_->next(std::chrono::milliseconds(1000), closed_);
  // Given out even if close() came meanwhile: the cursor has already moved past this frame, and no
  // later client would get it.
  if (message) return ReceiveResult::received(std::move(*message));
  std::lock_guard lock(mutex_);
  if (closed_) return ReceiveResult::ended(ReceiveResult::Kind::closed, "closed");
  return ReceiveResult::nothing_yet();
}

void ReplayClient::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Called after the flag is up; the other way round, next() could wake, see no close and wait
  // again.
  source_->wake();
}

}  // namespace quaymark::offline
