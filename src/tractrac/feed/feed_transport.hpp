// Which WebSocket transport carries the live feed: chosen when the program is built.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

enum class FeedTransport {
  // The connection in the quaymark-feed process: Boost.Beast over BoringSSL, Chrome 120's TLS
  // fingerprint (JA4) with GREASE, shuffled extensions, ALPS and certificate compression.
  feed_process,
  // Boost.Beast over OpenSSL in the program itself: Chrome's lists as far as OpenSSL goes.
  in_process,
};

// The build's transport: the feed process when it was built, else the in-process client.
FeedTransport built_feed_transport();
// Whether this build made the feed process.
bool feed_process_built();
// For --version: "live feed through the quaymark-feed process, BoringSSL, Chrome 120 TLS
// fingerprint", or "live feed in-process, OpenSSL, Chrome 120 TLS fingerprint in part".
std::string feed_transport_text(FeedTransport transport);
// A short name for benchmark tables: "feed process (BoringSSL)", "in-process (OpenSSL)".
std::string_view feed_transport_name(FeedTransport transport);

// A client of the given transport; the feed process only where it was built.
std::shared_ptr<WebSocketClient> make_websocket_client(FeedTransport transport);

}  // namespace quaymark
