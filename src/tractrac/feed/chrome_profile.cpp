#include "tractrac/feed/chrome_profile.hpp"

#include <array>

#include <openssl/ssl.h>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* TLS13_CIPHERSUITES =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:"
    "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";
constexpr const char* GROUPS = "X25519:P-256:P-384";
constexpr const char* SIGALGS =
    "ECDSA+SHA256:rsa_pss_rsae_sha256:RSA+SHA256:ECDSA+SHA384:rsa_pss_rsae_sha384:RSA+SHA384:"
    "rsa_pss_rsae_sha512:RSA+SHA512";
// ALPN in wire form: one length-prefixed protocol name.
constexpr std::array<unsigned char, 9> ALPN = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr std::string_view EXTENSIONS = "permessage-deflate; client_max_window_bits";

// The upgrade request's fields in Chrome's order; an empty value means "taken from elsewhere"
// (Beast's Host and key, or the caller's headers).
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> HEADER_ORDER = {{
    {"Host", ""},
    {"Connection", "Upgrade"},
    {"Pragma", "no-cache"},
    {"Cache-Control", "no-cache"},
    {"User-Agent", ""},
    {"Upgrade", "websocket"},
    {"Origin", ""},
    {"Sec-WebSocket-Version", "13"},
    {"Accept-Encoding", "gzip, deflate, br"},
    {"Accept-Language", "en-US,en;q=0.9"},
    {"Sec-WebSocket-Key", ""},
    {"Sec-WebSocket-Extensions", EXTENSIONS},
}};

}  // namespace

void Chrome120Profile::configure(SSL_CTX* ctx) {
  auto check = [](int ok, const char* what) {
    if (ok != 1) throw WebSocketError(std::string("TLS setup failed: ") + what);
  };
  check(SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION), "protocol versions");
  check(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION), "protocol versions");
  check(SSL_CTX_set_ciphersuites(ctx, TLS13_CIPHERSUITES), "TLS 1.3 cipher suites");
  check(SSL_CTX_set_cipher_list(ctx, TLS12_CIPHERS), "TLS 1.2 cipher suites");
  check(static_cast<int>(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(GROUPS))),
        "groups");
  check(static_cast<int>(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SIGALGS_LIST, 0, const_cast<char*>(SIGALGS))),
        "signature algorithms");
  // Chrome asks for SCTs but does not demand them from every server.
  check(SSL_CTX_enable_ct(ctx, SSL_CT_VALIDATION_PERMISSIVE), "certificate transparency");
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
}

void Chrome120Profile::configure(SSL* ssl) {
  // SSL_set_alpn_protos returns 0 on success.
  if (SSL_set_alpn_protos(ssl, ALPN.data(), static_cast<unsigned>(ALPN.size())) != 0) {
    throw WebSocketError("TLS setup failed: ALPN");
  }
  SSL_set_tlsext_status_type(ssl, TLSEXT_STATUSTYPE_ocsp);
}

void Chrome120Profile::arrange_request(boost::beast::websocket::request_type& req,
                                       const std::vector<std::pair<std::string, std::string>>& extra) {
  const std::string host(req[http::field::host]);
  const std::string key(req[http::field::sec_websocket_key]);
  auto extra_value = [&](std::string_view wanted) -> const std::string* {
    for (const auto& [n, v] : extra) {
      if (beast::iequals(n, wanted)) return &v;
    }
    return nullptr;
  };
  req.clear();
  for (const auto& [field, fixed] : HEADER_ORDER) {
    if (field == "Host") {
      req.insert(field, host);
    } else if (field == "Sec-WebSocket-Key") {
      req.insert(field, key);
    } else if (const std::string* given = extra_value(field)) {
      req.insert(field, *given);
    } else if (!fixed.empty()) {
      req.insert(field, fixed);
    }
  }
  for (const auto& [n, v] : extra) {
    bool placed = false;
    for (const auto& entry : HEADER_ORDER) placed = placed || beast::iequals(n, entry.first);
    if (!placed) req.insert(n, v);
  }
}

}  // namespace quaymark
