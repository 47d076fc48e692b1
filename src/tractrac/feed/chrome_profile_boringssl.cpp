// The profile with BoringSSL, Chrome's own TLS library: Chrome 120's ClientHello, GREASE and the
// shuffled extension order included, and certificates compressed with brotli accepted.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <brotli/decode.h>
#include <openssl/crypto.h>
#include <openssl/pool.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tractrac/feed/chrome_profile.hpp"
#include "tractrac/feed/ws_client.hpp"

#ifndef OPENSSL_IS_BORINGSSL
#error "this file is built against BoringSSL's headers"
#endif

namespace quaymark {

namespace {

void check(int ok, const char* what) {
  if (ok != 1) throw WebSocketError(std::string("TLS setup failed: ") + what);
}

// RFC 8879: the server may send its certificate chain compressed; Chrome offers brotli only.
int decompress_brotli(SSL*, CRYPTO_BUFFER** out, std::size_t uncompressed_len, const std::uint8_t* in,
                      std::size_t in_len) {
  std::uint8_t* data = nullptr;
  bssl::UniquePtr<CRYPTO_BUFFER> buffer(CRYPTO_BUFFER_alloc(&data, uncompressed_len));
  if (!buffer) return 0;
  std::size_t written = uncompressed_len;
  if (BrotliDecoderDecompress(in_len, in, &written, data) != BROTLI_DECODER_RESULT_SUCCESS ||
      written != uncompressed_len) {
    return 0;
  }
  *out = buffer.release();
  return 1;
}

// BoringSSL knows no system trust store of its own: the bundle where the system keeps it, as
// OpenSSL would find it (SSL_CERT_FILE first, as OpenSSL honours it).
std::string system_bundle() {
  if (const char* given = std::getenv("SSL_CERT_FILE"); given != nullptr && *given != '\0') return given;
  constexpr std::array<const char*, 5> candidates = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later
      "/etc/ssl/cert.pem",                                  // Alpine, the BSDs, macOS
  };
  for (const char* path : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return {};
}

}  // namespace

std::string_view Chrome120Profile::tls_library() {
  return "BoringSSL";
}

void Chrome120Profile::configure(SSL_CTX* ctx) {
  check(SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION), "protocol versions");
  check(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION), "protocol versions");
  // TLS 1.3 suites are BoringSSL's fixed list, Chrome's own.
  check(SSL_CTX_set_strict_cipher_list(ctx, chrome120::TLS12_CIPHERS), "TLS 1.2 cipher suites");
  check(SSL_CTX_set1_curves_list(ctx, chrome120::GROUPS), "groups");
  check(SSL_CTX_set_verify_algorithm_prefs(ctx, chrome120::SIGNATURE_ALGORITHMS,
                                           std::size(chrome120::SIGNATURE_ALGORITHMS)),
        "signature algorithms");
  SSL_CTX_enable_ocsp_stapling(ctx);
  SSL_CTX_enable_signed_cert_timestamps(ctx);
  SSL_CTX_set_grease_enabled(ctx, 1);
  SSL_CTX_set_permute_extensions(ctx, 1);
  check(SSL_CTX_add_cert_compression_alg(ctx, TLSEXT_cert_compression_brotli, nullptr, decompress_brotli),
        "certificate compression");
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
}

void Chrome120Profile::load_trust(SSL_CTX* ctx, const std::string& ca_file) {
  const std::string bundle = system_bundle();
  if (bundle.empty()) throw WebSocketError("TLS setup failed: trusted roots: no certificate bundle found");
  if (SSL_CTX_load_verify_locations(ctx, bundle.c_str(), nullptr) != 1) {
    throw WebSocketError("TLS setup failed: trusted roots: " + bundle + ": cannot read the certificates");
  }
  if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    throw WebSocketError("TLS setup failed: " + ca_file + ": cannot read the certificates");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
}

void Chrome120Profile::prepare(SSL* ssl, const WsAddress& target) {
  if (!target.host_is_ip) {
    check(SSL_set_tlsext_host_name(ssl, target.host.c_str()), "SNI");
    check(SSL_set1_host(ssl, target.host.c_str()), "host name check");
  } else {
    check(X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()), "address check");
  }
  // SSL_set_alpn_protos returns 0 on success.
  if (SSL_set_alpn_protos(ssl, chrome120::ALPN, sizeof chrome120::ALPN) != 0) {
    throw WebSocketError("TLS setup failed: ALPN");
  }
  check(SSL_add_application_settings(ssl, chrome120::ALPS_PROTOCOL, sizeof chrome120::ALPS_PROTOCOL, nullptr,
                                     0),
        "application settings");
  SSL_set_enable_ech_grease(ssl, 1);
}

std::string Chrome120Profile::verify_failure(const SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  return verify == X509_V_OK ? std::string() : std::string(X509_verify_cert_error_string(verify));
}

void Chrome120Profile::release_thread_state() {
  // BoringSSL frees its per-thread state through the thread's own destructors.
}

}  // namespace quaymark
