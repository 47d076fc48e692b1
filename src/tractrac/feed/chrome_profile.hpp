// The TLS and HTTP fingerprint the WebSocket client presents: desktop Chrome 120's. The TLS part
// depends on the TLS library the client is built with: BoringSSL (the feed process) reaches
// Chrome's fingerprint; OpenSSL (the in-process client) comes as close as it can.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/websocket/rfc6455.hpp>

#include "tractrac/feed/ws_address.hpp"

// The TLS libraries' own types, the same name in OpenSSL and BoringSSL.
struct ssl_ctx_st;
struct ssl_st;

namespace quaymark {

// Each step throws WebSocketError when the TLS library refuses a setting.
struct Chrome120Profile {
  static constexpr std::string_view name = "chrome120";

  // The TLS library the profile is built for, and what of Chrome's fingerprint it reaches.
  static std::string_view tls_library();
  // Versions, cipher suites, groups, signature algorithms, OCSP and SCT requests, tickets, and
  // what the library offers beyond that (GREASE, extension order, ALPS, certificate compression).
  static void configure(ssl_ctx_st* ctx);
  // The system's trusted roots and then those of `ca_file` (tests), and peer verification on.
  static void load_trust(ssl_ctx_st* ctx, const std::string& ca_file);
  // Per connection: server name (none for an address), the name or address the certificate must
  // carry, ALPN, and the settings the library sets per connection.
  static void prepare(ssl_st* ssl, const WsAddress& target);
  // The verification result of a failed handshake in words; empty when verification passed.
  static std::string verify_failure(const ssl_st* ssl);
  // Frees what the library keeps for the calling thread.
  static void release_thread_state();

  // Rebuilds the upgrade request's fields in Chrome's order, after Beast has set its own; `extra`
  // supplies the caller's fields (Origin, User-Agent, …), those Chrome does not send go last.
  static void arrange_request(boost::beast::websocket::request_type& req,
                              const std::vector<std::pair<std::string, std::string>>& extra);
};

// Chrome 120's lists, shared by both libraries' settings and by the tests.
namespace chrome120 {
// TLS 1.2 suites in Chrome's order, by their OpenSSL/BoringSSL names (the TLS 1.3 suites come first
// on the wire: AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305).
inline constexpr const char* TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA:"
    "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";
inline constexpr const char* GROUPS = "X25519:P-256:P-384";
// ecdsa_secp256r1_sha256, rsa_pss_rsae_sha256, rsa_pkcs1_sha256, ecdsa_secp384r1_sha384,
// rsa_pss_rsae_sha384, rsa_pkcs1_sha384, rsa_pss_rsae_sha512, rsa_pkcs1_sha512.
inline constexpr std::uint16_t SIGNATURE_ALGORITHMS[] = {0x0403, 0x0804, 0x0401, 0x0503,
                                                         0x0805, 0x0501, 0x0806, 0x0601};
// ALPN in wire form: one length-prefixed protocol name.
inline constexpr unsigned char ALPN[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
// Chrome offers ALPS for HTTP/2 even when it asks for HTTP/1.1.
inline constexpr unsigned char ALPS_PROTOCOL[] = {'h', '2'};
}  // namespace chrome120

}  // namespace quaymark
