// The profile with OpenSSL 3: Chrome's lists and requests, without GREASE, Chrome's shuffled
// extension order, ALPS, certificate compression, ECH GREASE and the renegotiation_info extension
// (OpenSSL sends the renegotiation SCSV cipher value instead); its point formats are 0, 1 and 2.
#include <string>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/system_roots.hpp"
#include "tractrac/feed/chrome_profile.hpp"
#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

namespace {

constexpr const char* TLS13_CIPHERSUITES =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* SIGALGS =
    "ECDSA+SHA256:rsa_pss_rsae_sha256:RSA+SHA256:ECDSA+SHA384:rsa_pss_rsae_sha384:RSA+SHA384:"
    "rsa_pss_rsae_sha512:RSA+SHA512";

void check(int ok, const char* what) {
  if (ok != 1) throw WebSocketError(std::string("TLS setup failed: ") + what);
}

}  // namespace

std::string_view Chrome120Profile::tls_library() {
  return "OpenSSL";
}

void Chrome120Profile::configure(SSL_CTX* ctx) {
  check(SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION), "protocol versions");
  check(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION), "protocol versions");
  check(SSL_CTX_set_ciphersuites(ctx, TLS13_CIPHERSUITES), "TLS 1.3 cipher suites");
  check(SSL_CTX_set_cipher_list(ctx, chrome120::TLS12_CIPHERS), "TLS 1.2 cipher suites");
  check(
      static_cast<int>(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(chrome120::GROUPS))),
      "groups");
  check(static_cast<int>(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SIGALGS_LIST, 0, const_cast<char*>(SIGALGS))),
        "signature algorithms");
  // Chrome asks for SCTs but does not demand them from every server.
  check(SSL_CTX_enable_ct(ctx, SSL_CT_VALIDATION_PERMISSIVE), "certificate transparency");
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
}

void Chrome120Profile::load_trust(SSL_CTX* ctx, const std::string& ca_file) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) throw WebSocketError("TLS setup failed: trusted roots");
  // Windows keeps the roots it trusts in its own store, not in files OpenSSL reads (nothing
  // elsewhere); without them every server fails verification, which the connect then says.
  add_system_roots(ctx);
  if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    throw WebSocketError("TLS setup failed: " + ca_file + ": cannot read the certificates");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
}

void Chrome120Profile::prepare(SSL* ssl, const WsAddress& target) {
  if (!target.host_is_ip) {
    char* host = const_cast<char*>(target.host.c_str());
    check(static_cast<int>(SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, host)),
          "SNI");
    check(SSL_set1_host(ssl, host), "host name check");
  } else {
    check(X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()), "address check");
  }
  // SSL_set_alpn_protos returns 0 on success.
  if (SSL_set_alpn_protos(ssl, chrome120::ALPN, sizeof chrome120::ALPN) != 0) {
    throw WebSocketError("TLS setup failed: ALPN");
  }
  SSL_set_tlsext_status_type(ssl, TLSEXT_STATUSTYPE_ocsp);
}

std::string Chrome120Profile::verify_failure(const SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  return verify == X509_V_OK ? std::string() : std::string(X509_verify_cert_error_string(verify));
}

void Chrome120Profile::release_thread_state() {
  OPENSSL_thread_stop();
}

}  // namespace quaymark
