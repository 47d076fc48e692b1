// The WebSocket client whose connection lives in a feed process (quaymark-feed, BoringSSL with
// Chrome 120's TLS fingerprint), spoken to over the frames of feed_protocol.hpp. BoringSSL and
// OpenSSL cannot share a process, and the program keeps OpenSSL for its downloads.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tractrac/feed/feed_program.hpp"
#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

struct FeedProcessOptions {
  std::filesystem::path program;  // empty: default_feed_program()
  std::vector<std::string> arguments;
  // How much longer than the feed's own limits (opening, sending) the process may take to answer
  // before it counts as hung and is ended.
  std::chrono::milliseconds answer_grace{5000};
  // How long a close waits for the process to end by itself (its input closed) before ending it.
  std::chrono::milliseconds exit_wait{2000};
};

class ProcessWebSocketClient : public WebSocketClient {
 public:
  // The feed process's id while it runs, -1 before and after.
  virtual int process_id() const = 0;
};

// One process per connection: open() starts it, close() ends it.
std::shared_ptr<ProcessWebSocketClient> make_process_websocket_client(FeedProcessOptions options = {});

}  // namespace quaymark
