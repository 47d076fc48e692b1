/*
 * Stamps what a feed receives with the milliseconds since the recorder was made and passes it to
 * the recording's writer. Messages come from RecordingClient::receive through add, later documents
 * through add_document. One mutex covers the writer and finished_, so clients on several threads
 * can share a recorder.
 */
#include "offline/feed_recorder.hpp"

namespace quaymark::offline {

// The constructor is private, out of make_shared's reach. The object must belong to a shared_ptr,
// or shared_from_this in client_factory would throw.
std::shared_ptr<FeedRecorder> FeedRecorder::start(const std::filesystem::path& path, std::string_view link,
                                                  std::string_view document) {
  return std::shared_ptr<FeedRecorder>(new FeedRecorder(path, link, document));
}

FeedRecorder::FeedRecorder(const std::filesystem::path& path, std::string_view link,
                           std::string_view document)
    : writer_(path, link, document) {}

std::function<std::shared_ptr<WebSocketClient>()> FeedRecorder::client_factory(
    std::function<std::shared_ptr<WebSocketClient>()> inner) {
  return [self = shared_from_this(), inner = std::move(inner)]() -> std::shared_ptr<WebSocketClient> {
    return std::make_shared<RecordingClient>(inner(), self);
  };
}

void FeedRecorder::add(const FeedMessage& message) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  // Read under the lock, so that stamps cannot go backwards in the file when two threads add at
  // once.
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  writer_.frame(static_cast<std::uint64_t>(at), message.binary, message.payload);
}

void FeedRecorder::add_document(std::string_view body) {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  writer_.document(static_cast<std::uint64_t>(at), body);
}

std::optional<std::string> FeedRecorder::finish() {
  std::lock_guard lock(mutex_);
  // A second call writes no second end, but still reports the writer's error.
  if (!finished_) {
    finished_ = true;
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    writer_.end(static_cast<std::uint64_t>(at));
  }
  if (!writer_.error().empty()) return writer_.error();
  return std::nullopt;
}

std::uint64_t FeedRecorder::frames() const {
  std::lock_guard lock(mutex_);
  return writer_.frames();
}

ReceiveResult RecordingClient::receive() {
  ReceiveResult result = inner_->receive();
  if (result.kind == ReceiveResult::Kind::message) recorder_->add(result.message);
  return result;
}

}  // namespace quaymark::offline
