// The WebSocket client against a real local server: messages, failures, peers that stop answering,
// closing from another thread, certificate checks and the browser fingerprint it presents. Every
// test runs over each transport this build has: the feed process (BoringSSL) and the in-process
// client (OpenSSL).
#include "tractrac/feed/ws_client.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cut_frame_server.hpp"
#include "support/ws_server.hpp"
#include "tractrac/feed/feed_transport.hpp"

namespace quaymark {

// Kinds by name in failure messages (found by argument-dependent lookup, so outside the
// anonymous namespace).
void PrintTo(ReceiveResult::Kind kind, std::ostream* os) {
  constexpr const char* names[] = {"message", "no_data_yet", "closed", "failed"};
  *os << names[static_cast<int>(kind)];
}

namespace {

using namespace std::chrono_literals;
using test::After;
using test::ConnectionScript;
using test::CutFrameServer;
using test::FullBacklogListener;
using test::ScriptedFrame;
using test::Upgrade;
using test::WsServerOptions;
using test::WsTestServer;

WebSocketOptions browser_options(std::string ca_file = {}) {
  WebSocketOptions options;
  options.headers = {{"Origin", "https://viewer.example"}, {"User-Agent", "TestAgent/1.0"}};
  options.ca_file = std::move(ca_file);
  return options;
}

std::string open_error_of(FeedTransport transport, const std::string& url, const WebSocketOptions& options) {
  auto client = make_websocket_client(transport);
  try {
    client->open(url, options);
  } catch (const WebSocketError& e) {
    return e.what();
  }
  return "";
}

using Kind = ReceiveResult::Kind;

// Receives until the client has more to say than "no data yet" (it gives up each wait after
// about a second).
ReceiveResult next_result(WebSocketClient& client) {
  for (int i = 0; i < 20; ++i) {
    ReceiveResult result = client.receive();
    if (result.kind != Kind::no_data_yet) return result;
  }
  ADD_FAILURE() << "nothing in 20 receives";
  return {};
}

FeedMessage receive_message(WebSocketClient& client) {
  ReceiveResult result = next_result(client);
  EXPECT_EQ(result.kind, Kind::message) << result.error;
  return result.message;
}

class WebSocketClientTest : public ::testing::TestWithParam<FeedTransport> {
 protected:
  std::shared_ptr<WebSocketClient> make_client() const { return make_websocket_client(GetParam()); }
  std::string open_error(const std::string& url, const WebSocketOptions& options) const {
    return open_error_of(GetParam(), url, options);
  }
};

std::vector<FeedTransport> built_transports() {
  std::vector<FeedTransport> transports;
  if (feed_process_built()) transports.push_back(FeedTransport::feed_process);
  transports.push_back(FeedTransport::in_process);
  return transports;
}

std::string transport_name(const ::testing::TestParamInfo<FeedTransport>& tested) {
  return tested.param == FeedTransport::feed_process ? "feed_process" : "in_process";
}

INSTANTIATE_TEST_SUITE_P(Transports, WebSocketClientTest, ::testing::ValuesIn(built_transports()),
                         transport_name);

TEST_P(WebSocketClientTest, DeliversWholeBinaryAndTextMessagesWithAndWithoutCompression) {
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "permessage-deflate" : "uncompressed");
    WsServerOptions server_options;
    server_options.deflate = deflate;
    WsTestServer server(server_options);
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    server.set_default_script({Upgrade::accept,
                               {ScriptedFrame{0ms, std::string("\x00\x01\x02", 3), true},
                                ScriptedFrame{0ms, big, true}, ScriptedFrame{0ms, "{\"items\": []}", false}},
                               After::stay_open});

    auto client = make_client();
    client->open(server.url("/feed?liveTime=1"), browser_options());
    client->send_text("{\"type\": 103}");

    FeedMessage first = receive_message(*client);
    EXPECT_TRUE(first.binary);
    EXPECT_EQ(first.payload, std::string("\x00\x01\x02", 3));
    FeedMessage second = receive_message(*client);
    EXPECT_EQ(second.payload.size(), big.size());
    EXPECT_TRUE(second.payload == big);
    FeedMessage third = receive_message(*client);
    EXPECT_FALSE(third.binary);
    EXPECT_EQ(third.payload, "{\"items\": []}");

    ASSERT_TRUE(WsTestServer::eventually([&] {
      auto c = server.connections();
      return c.size() == 1 && c[0].texts.size() == 1;
    }));
    auto recorded = server.connections()[0];
    EXPECT_EQ(recorded.target, "/feed?liveTime=1");
    EXPECT_EQ(recorded.texts[0], "{\"type\": 103}");
    client->close();
  }
}

TEST_P(WebSocketClientTest, IdleReceiveTimesOutAndKeepsTheConnection) {
  WsTestServer server;
  auto client = make_client();
  client->open(server.url(), browser_options());

  for (int i = 0; i < 2; ++i) {
    ReceiveResult idle = client->receive();
    EXPECT_EQ(idle.kind, Kind::no_data_yet) << idle.error;
    EXPECT_EQ(idle.error, "");
    EXPECT_EQ(idle.message.payload, "");
  }
  ASSERT_TRUE(server.send_binary("late"));
  EXPECT_EQ(receive_message(*client).payload, "late");
}

TEST_P(WebSocketClientTest, UpgradeRequestHasChromesHeadersInChromesOrder) {
  WsTestServer server;
  auto client = make_client();
  WebSocketOptions options = browser_options();
  options.headers.emplace_back("X-Extra", "kept");
  client->open(server.url("/x"), options);
  client->close();

  auto connections = server.connections();
  ASSERT_EQ(connections.size(), 1u);
  const auto& headers = connections[0].headers;
  const std::vector<std::string> order = {"Host",
                                          "Connection",
                                          "Pragma",
                                          "Cache-Control",
                                          "User-Agent",
                                          "Upgrade",
                                          "Origin",
                                          "Sec-WebSocket-Version",
                                          "Accept-Encoding",
                                          "Accept-Language",
                                          "Sec-WebSocket-Key",
                                          "Sec-WebSocket-Extensions",
                                          "X-Extra"};
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  EXPECT_EQ(names, order);

  auto value = [&](const std::string& name) {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::string("<missing>");
  };
  EXPECT_EQ(value("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(value("Connection"), "Upgrade");
  EXPECT_EQ(value("Pragma"), "no-cache");
  EXPECT_EQ(value("Cache-Control"), "no-cache");
  EXPECT_EQ(value("User-Agent"), "TestAgent/1.0");
  EXPECT_EQ(value("Upgrade"), "websocket");
  EXPECT_EQ(value("Origin"), "https://viewer.example");
  EXPECT_EQ(value("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(value("Accept-Encoding"), "gzip, deflate, br");
  EXPECT_EQ(value("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_EQ(value("Sec-WebSocket-Key").size(), 24u);  // 16 random bytes in base64
  EXPECT_EQ(value("Sec-WebSocket-Extensions"), "permessage-deflate; client_max_window_bits");
  EXPECT_EQ(value("X-Extra"), "kept");
}

TEST_P(WebSocketClientTest, OpenFailuresCarryAReadableCause) {
  struct Case {
    const char* name;
    Upgrade upgrade;
    bool refused;
    std::string url_suffix;
    std::chrono::milliseconds timeout;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The causes in plain words, not the library's internal ones.
      {"nothing listens", Upgrade::accept, true, "", 20000ms,
       "connect failed: the server refused the connection"},
      {"upgrade declined", Upgrade::decline, false, "", 20000ms,
       "upgrade failed: the server refused the live feed (HTTP 403"},
      {"upgrade never answered", Upgrade::never_answer, false, "", 300ms, "timed out after 300 ms"},
      {"TCP accepted, nothing said", Upgrade::silent, false, "", 300ms, "timed out after 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    server.set_default_script({c.upgrade, {}, After::stay_open});
    WebSocketOptions options = browser_options();
    options.open_timeout = c.timeout;
    auto client = make_client();
    std::string error;
    try {
      client->open(c.refused ? WsTestServer::refused_url() : server.url(), options);
    } catch (const WebSocketError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // A client whose opening failed never claims to be merely waiting for data.
    ReceiveResult after = client->receive();
    EXPECT_EQ(after.kind, Kind::failed);
    EXPECT_EQ(after.error, error);
  }

  for (const char* url : {"http://127.0.0.1:1/", "not a url", "ws:///nohost"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(open_error(url, browser_options()).empty());
  }
  // Nor does one that was never opened.
  ReceiveResult unopened = make_client()->receive();
  EXPECT_EQ(unopened.kind, Kind::failed);
  EXPECT_FALSE(unopened.error.empty());
}

TEST_P(WebSocketClientTest, ServerEndingTheStreamEndsTheConnectionNotNoDataYet) {
  struct Case {
    const char* name;
    After how;
    Kind kind;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"close handshake", After::close, Kind::closed, "connection closed by the server (code 1000)"},
      {"TCP dropped", After::drop, Kind::failed, "receive failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    server.set_default_script({Upgrade::accept, {ScriptedFrame{0ms, "one", true}}, c.how});
    auto client = make_client();
    client->open(server.url(), browser_options());
    EXPECT_EQ(receive_message(*client).payload, "one");
    ReceiveResult end = next_result(*client);
    EXPECT_EQ(end.kind, c.kind) << end.error;
    EXPECT_EQ(end.error.rfind(c.expected, 0), 0u) << end.error;
    EXPECT_EQ(end.message.payload, "");
    // An ended connection stays ended: no endless "no data yet" afterwards.
    ReceiveResult again = client->receive();
    EXPECT_EQ(again.kind, c.kind);
    EXPECT_EQ(again.error, end.error);
  }
}

TEST_P(WebSocketClientTest, PeerThatStopsAnsweringIsDroppedWithAReadableCause) {
  // Each peer completes the upgrade, writes its bytes and then never reads or writes again: no
  // answer to a ping, none to the close handshake that follows a broken frame or its own close.
  struct Case {
    const char* name;
    std::string bytes;
    std::chrono::milliseconds idle_timeout;  // zero: no limit, so only the close limit can end it
    Kind kind;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"silent after the upgrade", "", 600ms, Kind::failed,
       "receive failed: nothing received for 600 ms, pings unanswered"},
      {"a frame header claiming 2^63 bytes", std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10), 0ms,
       Kind::failed, "receive failed: protocol error, close not answered within 300 ms"},
      {"invalid UTF-8 in a text frame", "\x81\x02\xc3\x28", 0ms, Kind::failed,
       "receive failed: protocol error, close not answered within 300 ms"},
      {"a reserved bit set", std::string("\xa2\x01\x00", 3), 0ms, Kind::failed,
       "receive failed: protocol error, close not answered within 300 ms"},
      {"the server's close frame, TCP kept open", "\x88\x02\x03\xe8", 0ms, Kind::closed,
       "connection closed by the server (code 1000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CutFrameServer peer(c.bytes, CutFrameServer::End::hang, 0);
    WebSocketOptions options = browser_options();
    options.idle_timeout = c.idle_timeout;
    options.close_timeout = 300ms;
    auto client = make_client();
    client->open(peer.url(), options);
    ReceiveResult end = next_result(*client);
    EXPECT_EQ(end.kind, c.kind) << end.error;
    EXPECT_EQ(end.error, c.expected);
    ReceiveResult again = client->receive();
    EXPECT_EQ(again.kind, c.kind);
    EXPECT_EQ(again.error, end.error);
  }
}

TEST_P(WebSocketClientTest, QuietServerThatAnswersPingsKeepsTheConnection) {
  WsTestServer server;  // sends nothing, but its reads answer pings
  WebSocketOptions options = browser_options();
  options.idle_timeout = 600ms;
  auto client = make_client();
  client->open(server.url(), options);
  // Five idle limits without a message.
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    ReceiveResult idle = client->receive();
    ASSERT_EQ(idle.kind, Kind::no_data_yet) << idle.error;
  }
  ASSERT_TRUE(server.send_binary("still here"));
  EXPECT_EQ(receive_message(*client).payload, "still here");
  EXPECT_EQ(server.accepted(), 1u);
}

// Runs `body` on another thread; the test fails if it is still running after a generous wait.
template <class Body>
std::string finishes(Body body) {
  auto result = std::async(std::launch::async, [body]() -> std::string {
    try {
      body();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "returned normally";
  });
  if (result.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "still blocked after close";
    result.wait();
  }
  return result.get();
}

TEST_P(WebSocketClientTest, CloseFromAnotherThreadEndsOpenAndReceive) {
  {
    SCOPED_TRACE("open waiting for the upgrade answer");
    WsTestServer server;
    server.set_default_script({Upgrade::never_answer, {}, After::stay_open});
    auto client = make_client();
    std::thread closer([&] {
      WsTestServer::eventually(
          [&] { return !server.connections().empty() && !server.connections()[0].headers.empty(); });
      client->close();
    });
    std::string error = finishes([&] { client->open(server.url(), browser_options()); });
    closer.join();
    EXPECT_EQ(error, "connection closed");
  }
  {
    SCOPED_TRACE("open in a TCP connect that never completes");
    FullBacklogListener stalled;
    WebSocketOptions options = browser_options();
    options.open_timeout = 300s;  // only the close can end it
    auto client = make_client();
    std::promise<void> opening;
    std::thread closer([&] {
      opening.get_future().wait();
      std::this_thread::sleep_for(100ms);  // into the connect; an earlier close is seen as well
      client->close();
    });
    std::string error = finishes([&] {
      opening.set_value();
      client->open(stalled.url(), options);
    });
    closer.join();
    EXPECT_EQ(error, "connection closed");
  }
  {
    SCOPED_TRACE("open in the TLS handshake");
    WsServerOptions tls;
    tls.tls = true;
    WsTestServer server(tls);
    server.set_default_script({Upgrade::silent, {}, After::stay_open});
    auto client = make_client();
    std::thread closer([&] {
      WsTestServer::eventually([&] { return server.accepted() == 1; });
      client->close();
    });
    std::string error =
        finishes([&] { client->open(server.url(), browser_options(WsTestServer::ca_file())); });
    closer.join();
    EXPECT_EQ(error, "connection closed");
  }
  {
    SCOPED_TRACE("receive on an idle connection");
    WsTestServer server;
    auto client = make_client();
    client->open(server.url(), browser_options());
    std::promise<void> receiving;
    std::thread closer([&] {
      receiving.get_future().wait();
      std::this_thread::sleep_for(50ms);  // let the receive start waiting; either order is correct
      client->close();
    });
    ReceiveResult end;
    std::string error = finishes([&] {
      receiving.set_value();
      do {
        end = client->receive();
      } while (end.kind == Kind::no_data_yet);
    });
    closer.join();
    EXPECT_EQ(error, "returned normally");
    EXPECT_EQ(end.kind, Kind::closed);
    EXPECT_EQ(end.error, "connection closed");
    EXPECT_TRUE(WsTestServer::eventually([&] { return server.connections()[0].ended; }));
  }
}

TEST_P(WebSocketClientTest, CertificatesAreVerified) {
  WsServerOptions tls;
  tls.tls = true;
  WsTestServer server(tls);
  server.set_default_script({Upgrade::accept, {ScriptedFrame{0ms, "secure", true}}, After::stay_open});

  {
    SCOPED_TRACE("trusted test CA, by name and by address");
    for (const char* host : {"localhost", "127.0.0.1"}) {
      auto client = make_client();
      client->open(server.url("/", host), browser_options(WsTestServer::ca_file()));
      EXPECT_EQ(receive_message(*client).payload, "secure");
      client->close();
    }
  }
  {
    SCOPED_TRACE("only the system's roots");
    std::string error = open_error(server.url(), browser_options());
    EXPECT_NE(error.find("TLS handshake failed"), std::string::npos) << error;
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  }
  {
    SCOPED_TRACE("a missing CA file");
    std::string error = open_error(server.url(), browser_options("/nonexistent/ca.crt"));
    EXPECT_NE(error.find("/nonexistent/ca.crt"), std::string::npos) << error;
  }
}

TEST_P(WebSocketClientTest, CertificateForAnotherAddressIsRefused) {
  WsServerOptions tls;
  tls.tls = true;
  tls.bind_address = "127.0.0.2";  // the certificate names only localhost and 127.0.0.1
  std::unique_ptr<WsTestServer> server;
  try {
    server = std::make_unique<WsTestServer>(tls);
  } catch (const std::exception&) {
    GTEST_SKIP() << "127.0.0.2 is not a loopback address here";
  }
  std::string error = open_error(server->url(), browser_options(WsTestServer::ca_file()));
  EXPECT_NE(error.find("TLS handshake failed"), std::string::npos) << error;
  EXPECT_NE(error.find("mismatch"), std::string::npos) << error;
}

TEST_P(WebSocketClientTest, ClientHelloFollowsTheChrome120Profile) {
  WsServerOptions tls;
  tls.tls = true;
  WsTestServer server(tls);
  auto client = make_client();
  client->open(server.url("/", "localhost"), browser_options(WsTestServer::ca_file()));
  client->close();

  auto hellos = server.client_hellos();
  ASSERT_EQ(hellos.size(), 1u);
  const auto& hello = hellos[0];

  // BoringSSL sends Chrome's GREASE values first in each list; OpenSSL sends none.
  const bool boringssl = GetParam() == FeedTransport::feed_process;
  auto is_grease = [](std::uint16_t v) { return (v & 0x0f0f) == 0x0a0a && (v >> 8) == (v & 0xff); };
  auto without_grease = [&](std::vector<std::uint16_t> values) {
    std::erase_if(values, is_grease);
    return values;
  };
  auto grease_first = [&](const std::vector<std::uint16_t>& values) {
    return !values.empty() && is_grease(values.front());
  };

  // TLS 1.3 suites, then the TLS 1.2 suites in Chrome's order; OpenSSL adds the renegotiation SCSV.
  std::vector<std::uint16_t> suites = {0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9,
                                       0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
  if (!boringssl) suites.push_back(0x00ff);
  EXPECT_EQ(without_grease(hello.cipher_suites), suites);
  EXPECT_EQ(grease_first(hello.cipher_suites), boringssl);
  EXPECT_EQ(without_grease(hello.supported_groups), (std::vector<std::uint16_t>{0x001d, 0x0017, 0x0018}));
  EXPECT_EQ(grease_first(hello.supported_groups), boringssl);
  EXPECT_EQ(hello.signature_algorithms,
            (std::vector<std::uint16_t>{0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601}));
  EXPECT_EQ(without_grease(hello.supported_versions), (std::vector<std::uint16_t>{0x0304, 0x0303}));
  EXPECT_EQ(grease_first(hello.supported_versions), boringssl);
  EXPECT_EQ(hello.alpn, (std::vector<std::string>{"http/1.1"}));
  EXPECT_EQ(hello.server_name, "localhost");

  auto has = [&](int type) {
    return std::find(hello.extensions.begin(), hello.extensions.end(), type) != hello.extensions.end();
  };
  struct Extension {
    const char* name;
    int type;
    bool present;
  };
  const std::vector<Extension> extensions = {
      {"server_name", 0, true},
      {"status_request (OCSP)", 5, true},
      {"supported_groups", 10, true},
      {"ec_point_formats", 11, true},
      {"signature_algorithms", 13, true},
      {"ALPN", 16, true},
      {"signed_certificate_timestamp", 18, true},
      {"encrypt_then_mac (Chrome does not send it)", 22, false},
      {"extended_master_secret", 23, true},
      {"session_ticket", 35, true},
      {"supported_versions", 43, true},
      {"psk_key_exchange_modes", 45, true},
      {"key_share", 51, true},
      // Chrome's in place of the SCSV. The extensions this OpenSSL server does not know
      // (certificate compression, ALPS, ECH) it does not list: feed_fingerprint_test reads them.
      {"renegotiation_info", 65281, boringssl},
  };
  for (const auto& e : extensions) EXPECT_EQ(has(e.type), e.present) << e.name;
}

TEST_P(WebSocketClientTest, ClientHelloToAnAddressSendsNoServerName) {
  WsServerOptions tls;
  tls.tls = true;
  WsTestServer server(tls);
  auto client = make_client();
  client->open(server.url(), browser_options(WsTestServer::ca_file()));
  client->close();
  auto hellos = server.client_hellos();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].server_name, "");
}

}  // namespace
}  // namespace quaymark
