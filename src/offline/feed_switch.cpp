/*
 * Chooses a client at the moment the forwarder asks for one, so a switch affects the clients made
 * after it. The mutex guards recorder_ and replay_; callers take their own shared_ptr under it and
 * work with that after the lock is released.
 */
#include "offline/feed_switch.hpp"

#include <utility>

namespace quaymark::offline {

std::shared_ptr<FeedSwitch> FeedSwitch::create(ClientFactory live) {
  return std::shared_ptr<FeedSwitch>(new FeedSwitch(std::move(live)));
}

FeedSwitch::ClientFactory FeedSwitch::client_factory() {
  return [self = shared_from_this()] { return self->make_client(); };
}

std::shared_ptr<WebSocketClient> FeedSwitch::make_client() const {
  std::shared_ptr<FeedRecorder> recorder;
  std::shared_ptr<ReplaySource> replay;
  {
    // Both are copied under one lock, so the choice rests on a single moment's state.
    std::lock_guard lock(mutex_);
    recorder = recorder_;
    replay = replay_;
  }
  // A replay goes first: the live factory is not called, and a recorder set at the same time is
  // not used.
  if (replay) return std::make_shared<ReplayClient>(std::move(replay));
  // Made outside the lock: a client may start a process or a thread.
  std::shared_ptr<WebSocketClient> live = live_();
  if (recorder) return std::make_shared<RecordingClient>(std::move(live), std::move(recorder));
  return live;
}

std::optional<std::string> FeedSwitch::replay_document() const {
  const auto source = replay_source();
  if (!source) return std::nullopt;
  return source->document_now();
}

void FeedSwitch::downloaded(std::string_view body) const {
  if (const auto recording = recorder()) recording->add_document(body);
}

void FeedSwitch::record(std::shared_ptr<FeedRecorder> recorder) {
  std::lock_guard lock(mutex_);
  recorder_ = std::move(recorder);
}

std::shared_ptr<FeedRecorder> FeedSwitch::end_recording() {
  std::lock_guard lock(mutex_);
  // Taken and cleared in one step, so two callers cannot both get the same recorder to finish.
  // Clients made earlier hold their own pointer and go on adding until finish is called.
  return std::exchange(recorder_, nullptr);
}

std::shared_ptr<FeedRecorder> FeedSwitch::recorder() const {
  std::lock_guard lock(mutex_);
  return recorder_;
}

void FeedSwitch::replay(std::shared_ptr<ReplaySource> source) {
  std::lock_guard lock(mutex_);
  replay_ = std::move(source);
}

std::shared_ptr<ReplaySource> FeedSwitch::end_replay() {
  std::lock_guard lock(mutex_);
  return std::exchange(replay_, nullptr);
}

std::shared_ptr<ReplaySource> FeedSwitch::replay_source() const {
  std::lock_guard lock(mutex_);
  return replay_;
}

}  // namespace quaymark::offline
