// The WebSocket client of the live feed, with the Chrome 120 profile: the interface and the build's
// transport (feed_transport.hpp).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tractrac/feed/record_decoder.hpp"
#include "tractrac/feed/ws_options.hpp"

namespace quaymark {

class WebSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one receive() brought.
struct ReceiveResult {
  enum class Kind {
    message,      // one whole message in `message`
    no_data_yet,  // none within the wait; the connection is still good, ask again
    closed,       // ended in order: the server's close handshake, or close() on this side
    failed,       // ended otherwise (transport error, never opened); or an earlier failure, kept
  };
  Kind kind = Kind::no_data_yet;
  FeedMessage message;
  std::string error;  // the readable cause, for closed and failed

  static ReceiveResult received(FeedMessage message) { return {Kind::message, std::move(message), {}}; }
  static ReceiveResult nothing_yet() { return {}; }
  static ReceiveResult ended(Kind kind, std::string error) { return {kind, {}, std::move(error)}; }
};

// One connection. open, send_text and receive run on one thread (the feed thread); close may be
// called from any thread and ends an open or a receive in progress promptly, a name lookup too.
class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Throws WebSocketError with a readable cause.
  virtual void open(const std::string& url, const WebSocketOptions& options) = 0;
  // Throws WebSocketError when the text cannot be sent.
  virtual void send_text(std::string_view text) = 0;
  // Waits about a second for one whole message, so that the caller can check its stop flag in
  // between. Once the connection has ended every later call reports that same end.
  virtual ReceiveResult receive() = 0;
  virtual void close() = 0;
};

// A client of the transport this build chose (feed_transport.hpp): the feed process with
// BoringSSL and Chrome 120's TLS fingerprint where it was built, else Boost.Beast over OpenSSL in
// this process.
std::shared_ptr<WebSocketClient> make_websocket_client();

// Frees what the TLS library keeps for the calling thread. A thread that used a client calls it
// just before it ends: background threads are never joined, so the process may end before the
// library's own clean-up at thread exit has run.
void release_thread_tls_state();

}  // namespace quaymark
