// The program's side of the feed process: the frames between them, feed processes that are broken,
// old, hung or crashing (a stand-in that misbehaves on purpose), the real one killed while
// connected and the feed's reconnect after it, and a certificate that arrives compressed.
#include "tractrac/feed/feed_protocol.hpp"
#include "tractrac/feed/process_ws_client.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "support/ws_server.hpp"
#include "tractrac/feed/feed_transport.hpp"
#include "tractrac/feed/live_updater.hpp"

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/read_until.hpp>

#include "platform/quiet_includes_end.hpp"

namespace quaymark {
namespace {

using namespace std::chrono_literals;
namespace fp = feed_protocol;
using Kind = ReceiveResult::Kind;
using test::After;
using test::ScriptedFrame;
using test::Upgrade;
using test::WsServerOptions;
using test::WsTestServer;

// --- The frames -----------------------------------------------------------------------------------

TEST(FeedProtocol, AnOpenRequestComesThroughWhole) {
  struct Case {
    const char* name;
    fp::OpenRequest request;
  };
  fp::OpenRequest full;
  full.url = "wss://live.example:8443/feed?snapshot=1&liveTime=1";
  full.options.headers = {
      {"Origin", "https://viewer.example"}, {"User-Agent", "Agent/1.0 (\xe2\x80\xa6)"}, {"X-Empty", ""}};
  full.options.open_timeout = 20000ms;
  full.options.idle_timeout = 0ms;
  full.options.close_timeout = 300ms;
  full.options.impersonate = "chrome120";
  full.options.ca_file = "/tmp/ca with blanks.crt";
  fp::OpenRequest bare;  // empty texts and no headers
  bare.options.impersonate.clear();
  const std::vector<Case> cases = {{"every field", full}, {"empty fields", bare}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = fp::encode_open(c.request);
    fp::FrameReader reader(fp::MAX_TO_FEED);
    // Byte by byte, as a pipe may hand it over.
    std::optional<fp::FrameReader::Result> got;
    for (char byte : frame) {
      EXPECT_FALSE(got.has_value()) << "a frame before its last byte";
      reader.append(&byte, 1);
      if (auto r = reader.next()) got = std::move(r);
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, fp::Frame::open);
    EXPECT_EQ(fp::decode_open(got->payload), c.request);
    EXPECT_FALSE(reader.mid_frame());
  }
}

TEST(FeedProtocol, ACutOrPaddedOpenRequestIsRefused) {
  fp::OpenRequest request;
  request.url = "wss://live.example/";
  request.options.headers = {{"Origin", "https://viewer.example"}};
  const std::string payload = fp::encode_open(request).substr(fp::HEADER_SIZE);
  for (std::size_t size = 0; size < payload.size(); ++size) {
    EXPECT_FALSE(fp::decode_open(payload.substr(0, size)).has_value()) << "cut to " << size;
  }
  EXPECT_FALSE(fp::decode_open(payload + "x").has_value());
  // A time that is no number.
  fp::OpenRequest odd = request;
  std::string text = fp::encode_open(odd).substr(fp::HEADER_SIZE);
  const auto at = text.find("20000");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 5, "2e+04");
  EXPECT_FALSE(fp::decode_open(text).has_value());
}

TEST(FeedProtocol, AStreamThatBreaksTheFramingStaysBroken) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an unknown type", std::string("H\0\0\0\0", 5), "unknown frame type 72"},
      {"beyond the limit", fp::encode_header(fp::Frame::binary, 1025), "frame of 1025 bytes, more than 1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp::FrameReader reader(1024);
    const std::string good = fp::encode(fp::Frame::text, "before");
    reader.append(good.data(), good.size());
    reader.append(c.bytes.data(), c.bytes.size());
    auto first = reader.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->payload, "before");
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_TRUE(reader.spoiled());
    EXPECT_EQ(reader.error(), c.error);
    const std::string later = fp::encode(fp::Frame::text, "after");
    reader.append(later.data(), later.size());
    EXPECT_FALSE(reader.next().has_value());
  }
}

TEST(FeedProtocol, EndReports) {
  auto closed = fp::decode_end(fp::encode_end(true, "connection closed by the server (code 1000)").substr(5));
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->in_order);
  EXPECT_EQ(closed->text, "connection closed by the server (code 1000)");
  auto failed = fp::decode_end(fp::encode_end(false, "").substr(5));
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->in_order);
  EXPECT_FALSE(fp::decode_end("").has_value());
  EXPECT_FALSE(fp::decode_end("x text").has_value());
}

// --- Feed processes that misbehave ------------------------------------------------------------------

FeedProcessOptions fake_feed(const std::string& mode) {
  FeedProcessOptions options;
  options.program = QM_FAKE_FEED;
  options.arguments = {mode};
  options.answer_grace = 300ms;
  options.exit_wait = 300ms;
  return options;
}

WebSocketOptions short_open() {
  WebSocketOptions options;
  options.open_timeout = 200ms;
  return options;
}

std::string open_error(WebSocketClient& client, const WebSocketOptions& options = short_open()) {
  try {
    client.open("ws://127.0.0.1:1/", options);
  } catch (const WebSocketError& e) {
    return e.what();
  }
  return "opened";
}

TEST(FeedProcessClient, AFeedProcessThatCannotBeTrustedFailsTheOpenWithAReadableCause) {
  struct Case {
    const char* name;
    FeedProcessOptions options;
    std::string expected;
  };
  FeedProcessOptions missing;
  missing.program = "/nonexistent/quaymark-feed";
  const std::vector<Case> cases = {
      {"no program", missing,
       "the feed process could not start: quaymark-feed not found (/nonexistent/quaymark-feed)"},
      {"ends at once", fake_feed("exit-at-once"), "the feed process ended unexpectedly (exit status 3)"},
      {"speaks no frames", fake_feed("garbage"),
       "the feed process sent an unreadable frame (unknown frame type 72)"},
      {"another version", fake_feed("old-version"),
       "the feed process speaks another protocol (\"quaymark-feed 0\")"},
      {"a frame of 2 GiB", fake_feed("oversized"),
       "the feed process sent an unreadable frame (frame of 2147483647 bytes, more than 16777280)"},
      {"answers what was not asked", fake_feed("unasked-answer"),
       "the feed process answered a send never made"},
      // 200 ms of opening and 300 ms of grace.
      {"never answers", fake_feed("silent"), "the feed process did not answer within 500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = make_process_websocket_client(c.options);
    const std::string error = open_error(*client);
    EXPECT_EQ(error, c.expected);
    // Never merely waiting for data afterwards, and no process left behind.
    ReceiveResult after = client->receive();
    EXPECT_EQ(after.kind, Kind::failed);
    EXPECT_EQ(after.error, error);
    client->close();
    EXPECT_EQ(client->process_id(), -1);
  }
}

TEST(FeedProcessClient, ACrashAfterTheOpenDeliversWhatCameFirstThenTheCrash) {
  auto client = make_process_websocket_client(fake_feed("crash-after-open"));
  ASSERT_EQ(open_error(*client), "opened");
  ReceiveResult first = client->receive();
  for (int i = 0; i < 20 && first.kind == Kind::no_data_yet; ++i) first = client->receive();
  ASSERT_EQ(first.kind, Kind::message) << first.error;
  EXPECT_EQ(first.message.payload, "before the crash");
  EXPECT_TRUE(first.message.binary);
  ReceiveResult end = client->receive();
  for (int i = 0; i < 20 && end.kind == Kind::no_data_yet; ++i) end = client->receive();
  EXPECT_EQ(end.kind, Kind::failed);
  EXPECT_EQ(end.error, "the feed process ended unexpectedly (signal 6)");
  EXPECT_EQ(client->receive().error, end.error);
  EXPECT_THROW(client->send_text("{}"), WebSocketError);
}

TEST(FeedProcessClient, AProcessThatIgnoresTheEndOfItsInputIsEndedByTheClose) {
  auto client = make_process_websocket_client(fake_feed("deaf"));
  ASSERT_EQ(open_error(*client), "opened");
  const int id = client->process_id();
  EXPECT_GT(id, 0);
  client->close();  // asks politely, waits its 300 ms and a second, then ends it
  EXPECT_EQ(client->process_id(), -1);
  EXPECT_FALSE(terminate_process(id)) << "the process still ran after the close";
}

TEST(FeedProcessClient, CloseFromAnotherThreadEndsAnOpenThatWaitsForTheProcess) {
  FeedProcessOptions options = fake_feed("silent");
  options.answer_grace = 300s;  // only the close can end the wait
  auto client = make_process_websocket_client(options);
  std::promise<void> opening;
  std::thread closer([&] {
    opening.get_future().wait();
    WsTestServer::eventually([&] { return client->process_id() > 0; });
    client->close();
  });
  auto result = std::async(std::launch::async, [&] {
    opening.set_value();
    return open_error(*client);
  });
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready) << "still waiting after the close";
  closer.join();
  EXPECT_EQ(result.get(), "connection closed");
}

// --- The real feed process ------------------------------------------------------------------------

// Statuses of a feed, kept beyond the feed thread's end.
struct StatusLog {
  std::mutex mutex;
  std::vector<std::string> lines;

  void add(const std::string& s) {
    std::lock_guard lock(mutex);
    lines.push_back(s);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
  bool has_prefix(const std::string& prefix) {
    for (const auto& line : snapshot()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

bool subscribed(const WsTestServer& server, std::size_t connections) {
  auto c = server.connections();
  return c.size() >= connections && c[connections - 1].upgraded && c[connections - 1].texts.size() == 10;
}

TEST(FeedProcessClient, AFeedProcessThatDiesWhileConnectedIsReportedAndTheFeedReconnects) {
  if (!feed_process_built()) GTEST_SKIP() << "this build has no feed process";
  struct Case {
    const char* name;
    bool first_is_fake;  // the first connection's process crashes by itself; else it is killed
    std::string recv_error;
  };
  const std::vector<Case> cases = {
      {"killed from outside", false, "Recv error: the feed process ended unexpectedly (signal 9)"},
      {"crashed", true, "Recv error: the feed process ended unexpectedly (signal 6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server;
    auto log = std::make_shared<StatusLog>();
    std::mutex clients_mutex;
    std::vector<std::shared_ptr<ProcessWebSocketClient>> clients;
    LiveUpdaterOptions options;
    options.retry_pause = 100ms;  // one address: each loss ends a round
    options.make_client = [&, fake = c.first_is_fake]() -> std::shared_ptr<WebSocketClient> {
      std::lock_guard lock(clients_mutex);
      auto client = make_process_websocket_client(fake && clients.empty() ? fake_feed("crash-after-open")
                                                                          : FeedProcessOptions{});
      clients.push_back(client);
      return client;
    };
    auto feed = TracTracLiveUpdater::create(
        {server.url("/feed")}, {}, [log](const StatusText& s) { log->add(s.text); }, {}, options);
    feed->start();
    if (!c.first_is_fake) {
      ASSERT_TRUE(WsTestServer::eventually([&] { return subscribed(server, 1); }));
      int id = -1;
      {
        std::lock_guard lock(clients_mutex);
        id = clients.front()->process_id();
      }
      ASSERT_TRUE(terminate_process(id));
    }
    // The next connection goes to the server again, through a new process.
    EXPECT_TRUE(WsTestServer::eventually([&] { return subscribed(server, c.first_is_fake ? 1 : 2); }, 20s));
    EXPECT_TRUE(WsTestServer::eventually([&] { return log->has_prefix(c.recv_error); })) << c.recv_error;
    EXPECT_TRUE(log->has_prefix("Failed " + server.url("/feed") + ": Connection to "));
    EXPECT_TRUE(WsTestServer::eventually([&] { return feed->is_connected(); }));
    feed->stop();
    EXPECT_FALSE(feed->is_running());
    EXPECT_EQ(log->snapshot().back(), "Stopped.");
    std::lock_guard lock(clients_mutex);
    for (const auto& client : clients)
      EXPECT_EQ(client->process_id(), -1) << "a feed process outlived the stop";
  }
}

#ifdef QM_COMPRESSED_CERT_PEER
// Starts the compressed-certificate server and gives its port.
class CompressedCertPeer {
 public:
  CompressedCertPeer()
      : child_(ioc_, QM_COMPRESSED_CERT_PEER,
               {std::string(QM_TLS_DIR) + "/server.crt", std::string(QM_TLS_DIR) + "/server.key"}) {
    std::string line;
    boost::system::error_code ec;
    boost::asio::read_until(child_.output(), boost::asio::dynamic_buffer(line), '\n', ec);
    if (line.rfind("port ", 0) == 0) port_ = std::stoi(line.substr(5));
  }
  ~CompressedCertPeer() {
    boost::system::error_code ignored;
    child_.input().close(ignored);
  }
  std::string url() const { return "wss://localhost:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }

 private:
  boost::asio::io_context ioc_;
  ChildProcess child_;
  int port_ = 0;
};

TEST(FeedProcessClient, ACertificateSentCompressedWithBrotliIsAcceptedAndVerified) {
  struct Case {
    FeedTransport transport;
    const char* note;  // OpenSSL 3.0 offers no certificate compression
  };
  const std::vector<Case> cases = {{FeedTransport::feed_process, "certificate compressed: yes"},
                                   {FeedTransport::in_process, "certificate compressed: no"}};
  CompressedCertPeer peer;
  ASSERT_GT(peer.port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(feed_transport_name(c.transport)));
    auto client = make_websocket_client(c.transport);
    WebSocketOptions options;
    options.ca_file = WsTestServer::ca_file();
    client->open(peer.url(), options);
    ReceiveResult note = client->receive();
    for (int i = 0; i < 20 && note.kind == Kind::no_data_yet; ++i) note = client->receive();
    ASSERT_EQ(note.kind, Kind::message) << note.error;
    EXPECT_EQ(note.message.payload, c.note);
    client->close();
  }
  // Compressed or not, the certificate is still verified: without the test's CA it is refused.
  auto client = make_websocket_client(FeedTransport::feed_process);
  try {
    client->open(peer.url(), WebSocketOptions{});
    ADD_FAILURE() << "a certificate of an unknown CA was accepted";
  } catch (const WebSocketError& e) {
    EXPECT_EQ(std::string(e.what()),
              "TLS handshake failed: certificate verify failed (unable to get local issuer certificate)");
  }
}
#endif

}  // namespace
}  // namespace quaymark
