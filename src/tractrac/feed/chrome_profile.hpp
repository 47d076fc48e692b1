// The TLS and HTTP fingerprint the WebSocket client presents: desktop Chrome 120's.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/types.h>
#include <boost/beast/websocket/rfc6455.hpp>

namespace quaymark {

// As far as OpenSSL can express it: GREASE values, Chrome's shuffled extension order, ALPS,
// certificate compression and the renegotiation_info extension (OpenSSL sends the SCSV instead)
// cannot be reproduced. Each step throws WebSocketError when the TLS library refuses a setting.
struct Chrome120Profile {
  static constexpr std::string_view name = "chrome120";

  // Versions, cipher suites, groups, signature algorithms, SCT request and tickets.
  static void configure(SSL_CTX* ctx);
  // ALPN and the OCSP request, which OpenSSL sets per connection.
  static void configure(SSL* ssl);
  // Rebuilds the upgrade request's fields in Chrome's order, after Beast has set its own; `extra`
  // supplies the caller's fields (Origin, User-Agent, …), those Chrome does not send go last.
  static void arrange_request(boost::beast::websocket::request_type& req,
                              const std::vector<std::pair<std::string, std::string>>& extra);
};

}  // namespace quaymark
