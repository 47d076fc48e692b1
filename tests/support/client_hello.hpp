// A TLS ClientHello taken apart, its JA4 fingerprint, and a local server that captures the
// ClientHellos that clients send it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark::test {

struct ClientHello {
  std::uint16_t legacy_version = 0;
  std::vector<std::uint16_t> cipher_suites;         // in the client's order, GREASE and SCSVs included
  std::vector<std::uint16_t> extensions;            // types in the order sent
  std::string server_name;                          // extension 0, "" when absent
  std::vector<std::uint16_t> supported_groups;      // 10
  std::vector<std::uint8_t> point_formats;          // 11
  std::vector<std::uint16_t> signature_algorithms;  // 13
  std::vector<std::string> alpn;                    // 16
  std::vector<std::uint16_t> compress_certificate;  // 27
  std::vector<std::uint16_t> supported_versions;    // 43
  std::vector<std::uint16_t> key_share_groups;      // 51
  std::vector<std::string> alps;                    // 17513
  std::size_t padding = 0;                          // bytes of extension 21

  bool has_extension(std::uint16_t type) const;
};

// RFC 8701: 0x0a0a, 0x1a1a, … 0xfafa.
bool is_grease(std::uint16_t value);

// The handshake message (type 1 and its body, without the record layer); nullopt for anything that
// is not a well-formed ClientHello.
std::optional<ClientHello> parse_client_hello(std::string_view handshake);

// JA4 as FoxIO defines it (github.com/FoxIO-LLC/ja4, technical details): over TCP ("t"), the
// highest non-GREASE supported version, "d" with a server name else "i", the counts of cipher
// suites and extensions without GREASE, the first and last characters of the first ALPN value;
// then the first 12 hex digits of SHA-256 over the sorted cipher suites, and over the sorted
// extensions without SNI and ALPN, "_", and the signature algorithms in the order sent.
std::string ja4(const ClientHello& hello);

// Listens on 127.0.0.1 on an ephemeral port; reads each connection's ClientHello, records it and
// closes the connection (the client's handshake then fails). Runs on its own thread until destroyed.
class HelloCaptureServer {
 public:
  HelloCaptureServer();
  ~HelloCaptureServer();
  HelloCaptureServer(const HelloCaptureServer&) = delete;
  HelloCaptureServer& operator=(const HelloCaptureServer&) = delete;

  std::uint16_t port() const;
  // "wss://<host>:<port>/"
  std::string url(std::string_view host = "localhost") const;
  // Each connection's ClientHello in order; a connection whose first bytes were no ClientHello
  // records none.
  std::vector<ClientHello> hellos() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quaymark::test
