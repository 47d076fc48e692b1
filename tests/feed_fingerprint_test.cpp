// The TLS fingerprint the feed presents, read from the ClientHello by a local capture server and
// computed by the test from FoxIO's definition of JA4: Chrome 120's through the feed process, on
// every connection, with GREASE and an extension order that changes between connections.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/client_hello.hpp"
#include "support/ws_server.hpp"
#include "tractrac/feed/feed_transport.hpp"

namespace quaymark {
namespace {

using test::ClientHello;
using test::HelloCaptureServer;

// Chrome 120 over WebSocket (ALPN http/1.1), without and with the padding extension.
constexpr const char* CHROME120_JA4 = "t13d1516h1_8daaf6152771_02713d6af862";
constexpr const char* CHROME120_JA4_PADDED = "t13d1517h1_8daaf6152771_b1ff8ab2d16f";
// The in-process OpenSSL client's, as captured from it: 16 suites (the renegotiation SCSV), 12
// extensions, its own extension set.
constexpr const char* OPENSSL_CLIENT_JA4 = "t13d1612h1_1711a4c0508c_e4c29a02ccbf";

// Opens `count` connections to the capture server (each fails once its hello is read) and gives
// the hellos.
std::vector<ClientHello> capture(FeedTransport transport, int count, const std::string& host = "localhost") {
  HelloCaptureServer server;
  for (int i = 0; i < count; ++i) {
    auto client = make_websocket_client(transport);
    WebSocketOptions options;
    options.headers = {{"Origin", "https://viewer.example"}, {"User-Agent", "TestAgent/1.0"}};
    try {
      client->open(server.url(host), options);
      ADD_FAILURE() << "the capture server never completes a handshake";
    } catch (const WebSocketError&) {
      // Expected: the server closes after the hello.
    }
  }
  EXPECT_TRUE(test::WsTestServer::eventually(
      [&] { return server.hellos().size() == static_cast<std::size_t>(count); }));
  return server.hellos();
}

std::vector<std::uint16_t> without_grease(std::vector<std::uint16_t> values) {
  std::erase_if(values, test::is_grease);
  return values;
}

std::size_t grease_count(const std::vector<std::uint16_t>& values) {
  return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), test::is_grease));
}

TEST(FeedFingerprint, TheInProcessClientHasTheFingerprintOpenSslAllows) {
  // Also shows that the test's JA4 reads a hello as the capture of the tool's own run did.
  for (const ClientHello& hello : capture(FeedTransport::in_process, 2)) {
    EXPECT_EQ(test::ja4(hello), OPENSSL_CLIENT_JA4);
    EXPECT_EQ(grease_count(hello.cipher_suites), 0u);
    EXPECT_EQ(hello.point_formats, (std::vector<std::uint8_t>{0, 1, 2}));
  }
}

TEST(FeedFingerprint, EveryConnectionOfTheFeedProcessHasChrome120sJa4) {
  if (!feed_process_built()) GTEST_SKIP() << "this build has no feed process";
  constexpr int connections = 16;
  const auto hellos = capture(FeedTransport::feed_process, connections);
  ASSERT_EQ(hellos.size(), static_cast<std::size_t>(connections));
  std::set<std::vector<std::uint16_t>> orders;
  int padded = 0;
  for (std::size_t i = 0; i < hellos.size(); ++i) {
    SCOPED_TRACE("connection " + std::to_string(i + 1));
    const ClientHello& hello = hellos[i];
    // The padding extension comes with hellos of certain lengths, as in Chrome.
    const bool has_padding = hello.has_extension(21);
    padded += has_padding ? 1 : 0;
    EXPECT_EQ(test::ja4(hello), has_padding ? CHROME120_JA4_PADDED : CHROME120_JA4);

    // GREASE in every list where Chrome sends it, first in each, and two extensions.
    EXPECT_TRUE(test::is_grease(hello.cipher_suites.front()));
    EXPECT_EQ(grease_count(hello.cipher_suites), 1u);
    EXPECT_EQ(grease_count(hello.extensions), 2u);
    EXPECT_TRUE(test::is_grease(hello.supported_groups.front()));
    EXPECT_TRUE(test::is_grease(hello.key_share_groups.front()));
    EXPECT_TRUE(test::is_grease(hello.supported_versions.front()));
    EXPECT_EQ(without_grease(hello.key_share_groups), (std::vector<std::uint16_t>{0x001d}));
    EXPECT_EQ(without_grease(hello.supported_versions), (std::vector<std::uint16_t>{0x0304, 0x0303}));

    // The parts that differed from the OpenSSL client's.
    EXPECT_EQ(std::count(hello.cipher_suites.begin(), hello.cipher_suites.end(), 0x00ff), 0) << "no SCSV";
    EXPECT_TRUE(hello.has_extension(65281)) << "renegotiation_info";
    EXPECT_EQ(hello.compress_certificate, (std::vector<std::uint16_t>{2})) << "brotli";
    EXPECT_EQ(hello.alps, (std::vector<std::string>{"h2"}));
    EXPECT_TRUE(hello.has_extension(65037)) << "ECH GREASE";
    EXPECT_EQ(hello.point_formats, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(hello.alpn, (std::vector<std::string>{"http/1.1"}));
    EXPECT_EQ(hello.server_name, "localhost");
    orders.insert(without_grease(hello.extensions));
  }
  // Chrome shuffles its extensions on every connection: 16 hellos in one order would be a fixed one.
  EXPECT_GT(orders.size(), 1u) << "the extension order never changed";
  RecordProperty("padded", padded);
}

TEST(FeedFingerprint, AnAddressGivesNoServerNameAndOnlyThatPartChanges) {
  if (!feed_process_built()) GTEST_SKIP() << "this build has no feed process";
  for (const ClientHello& hello : capture(FeedTransport::feed_process, 2, "127.0.0.1")) {
    EXPECT_EQ(hello.server_name, "");
    const std::string fingerprint = test::ja4(hello);
    // "i" for no server name, one extension fewer; the suites' part stays.
    EXPECT_EQ(fingerprint.substr(0, 4), "t13i");
    EXPECT_EQ(fingerprint.substr(10, 14), "_8daaf6152771_");
  }
}

}  // namespace
}  // namespace quaymark
