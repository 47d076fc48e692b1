#include "tractrac/feed/ws_client.hpp"

#include "tractrac/feed/beast_ws_client.hpp"
#include "tractrac/feed/chrome_profile.hpp"
#include "tractrac/feed/feed_transport.hpp"
#include "tractrac/feed/process_ws_client.hpp"

namespace quaymark {

bool feed_process_built() {
#ifdef QUAYMARK_FEED_PROCESS
  return true;
#else
  return false;
#endif
}

FeedTransport built_feed_transport() {
  return feed_process_built() ? FeedTransport::feed_process : FeedTransport::in_process;
}

std::string feed_transport_text(FeedTransport transport) {
  if (transport == FeedTransport::feed_process) {
    return "live feed through the quaymark-feed process, BoringSSL, Chrome 120 TLS fingerprint";
  }
  return "live feed in-process, " + std::string(Chrome120Profile::tls_library()) +
         ", Chrome 120 TLS fingerprint in part";
}

std::string_view feed_transport_name(FeedTransport transport) {
  return transport == FeedTransport::feed_process ? "feed process (BoringSSL)" : "in-process (OpenSSL)";
}

std::shared_ptr<WebSocketClient> make_websocket_client(FeedTransport transport) {
#if !defined(_WIN32)
  if (transport == FeedTransport::feed_process) return make_process_websocket_client();
#else
  (void)transport;  // no feed process on Windows: the client in the program
#endif
  return make_beast_websocket_client();
}

std::shared_ptr<WebSocketClient> make_websocket_client() {
  return make_websocket_client(built_feed_transport());
}

void release_thread_tls_state() {
  Chrome120Profile::release_thread_state();
}

}  // namespace quaymark
