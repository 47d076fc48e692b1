// Recording a live feed as it is received: FeedRecorder owns the recording file, and each
// RecordingClient it makes wraps the feed's real client, adding every message it receives with
// its arrival time. A failing disk ends the recording, never the feed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "offline/recording.hpp"
#include "tractrac/feed/ws_client.hpp"

namespace quaymark::offline {

class FeedRecorder : public std::enable_shared_from_this<FeedRecorder> {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the recording with the race's link and document. Throws std::runtime_error with a
  // plain text when the file cannot be made.
  static std::shared_ptr<FeedRecorder> start(const std::filesystem::path& path, std::string_view link,
                                             std::string_view document);

  // A factory for the feed's clients (LiveUpdaterOptions::make_client): each wraps `inner()`.
  std::function<std::shared_ptr<WebSocketClient>()> client_factory(
      std::function<std::shared_ptr<WebSocketClient>()> inner);

  void add(const FeedMessage& message);
  // A later version of the race document (a course poll's).
  void add_document(std::string_view body);
  // Ends the recording; later messages are not added. The reason when it did not all go down.
  std::optional<std::string> finish();
  std::uint64_t frames() const;

 private:
  FeedRecorder(const std::filesystem::path& path, std::string_view link, std::string_view document);

  mutable std::mutex mutex_;
  RecordingWriter writer_;
  const Clock::time_point started_ = Clock::now();
  bool finished_ = false;
};

// The real client, its received messages added to the recorder.
class RecordingClient : public WebSocketClient {
 public:
  RecordingClient(std::shared_ptr<WebSocketClient> inner, std::shared_ptr<FeedRecorder> recorder)
      : inner_(std::move(inner)), recorder_(std::move(recorder)) {}
  void open(const std::string& url, const WebSocketOptions& options) override { inner_->open(url, options); }
  void send_text(std::string_view text) override { inner_->send_text(text); }
  ReceiveResult receive() override;
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<WebSocketClient> inner_;
  std::shared_ptr<FeedRecorder> recorder_;
};

}  // namespace quaymark::offline
