// The WebSocket client on Boost.Beast, built with the TLS library of the program that links it:
// OpenSSL in the program itself, BoringSSL in the feed process.
#pragma once

#include <memory>

#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

class BeastWebSocketClient : public WebSocketClient {
 public:
  // Ends a receive() in progress early, as if no message had come within its wait, so that the
  // thread that runs the client can do something else first. From any thread.
  virtual void wake() = 0;
};

// A client that presents the "chrome120" profile (chrome_profile.hpp) as far as its TLS library
// can: its TLS versions, cipher suites, groups, signature algorithms, ALPN, OCSP and SCT requests,
// and the upgrade request's headers in Chrome's order.
std::shared_ptr<BeastWebSocketClient> make_beast_websocket_client();

}  // namespace quaymark
