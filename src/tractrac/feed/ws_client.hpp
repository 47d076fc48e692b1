// The WebSocket client of the live feed (Boost.Beast over OpenSSL with the Chrome 120 profile).
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tractrac/feed/record_decoder.hpp"

namespace quaymark {

class WebSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WebSocketOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
  std::chrono::milliseconds open_timeout{20000};
  std::string impersonate = "chrome120";
  std::string ca_file;  // extra trusted roots (tests); the system's roots are always trusted
};

// One connection. open, send_text and receive run on one thread (the feed thread); close may be
// called from any thread and ends an open or a receive in progress promptly.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Throws WebSocketError with a readable cause.
  virtual void open(const std::string& url, const WebSocketOptions& options) = 0;
  virtual void send_text(std::string_view text) = 0;
  // Waits for one whole message. When none arrives within about a second it throws a
  // WebSocketError whose text contains "timed out", so the caller can check its stop flag.
  virtual FeedMessage receive() = 0;
  virtual void close() = 0;
};

// A client on Boost.Beast over OpenSSL that presents the "chrome120" profile: Chrome 120's TLS
// versions, cipher suites, groups, signature algorithms, ALPN, OCSP and SCT requests, and its
// upgrade request headers in Chrome's order. OpenSSL cannot send GREASE values, Chrome's shuffled
// extension order, ALPS or certificate compression, and it sends the renegotiation SCSV where
// Chrome sends the renegotiation_info extension.
std::shared_ptr<WebSocketClient> make_websocket_client();

// Frees what the TLS library keeps for the calling thread. A thread that used a client calls it
// just before it ends: background threads are never joined, so the process may end before the
// library's own clean-up at thread exit has run.
void release_thread_tls_state();

}  // namespace quaymark
