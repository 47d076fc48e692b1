// A local WebSocket server for tests: plays a script on each connection and records what clients sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quaymark::test {

// How a connection answers the upgrade request.
enum class Upgrade {
  accept,               // complete the WebSocket upgrade, then play the frames
  close_after_upgrade,  // complete the upgrade, then close at once (WebSocket close)
  never_answer,         // read the request and stay silent, keeping the TCP connection open
  silent,               // accept TCP and neither read nor write (stalls a TLS handshake too)
  decline,              // answer "403 Forbidden"
};

// What happens once the scripted frames are sent.
enum class After {
  stay_open,  // keep the connection open (the test may send more with send_binary)
  close,      // WebSocket close handshake (close code 1000)
  drop,       // close the TCP connection without a close frame
};

struct ScriptedFrame {
  std::chrono::milliseconds delay{0};  // after the upgrade or the previous frame
  std::string bytes;
  bool binary = true;
};

struct ConnectionScript {
  Upgrade upgrade = Upgrade::accept;
  std::vector<ScriptedFrame> frames;
  After after_frames = After::stay_open;
};

// What one client sent on one connection.
struct RecordedConnection {
  std::string target;                                        // request target, e.g. "/feed?x=1"
  std::vector<std::pair<std::string, std::string>> headers;  // upgrade request fields, in order
  std::vector<std::string> texts;                            // text messages received, in order
  bool upgraded = false;
  bool ended = false;  // the connection is over (either side closed it)
};

// The parts of a TLS ClientHello that make up a client's fingerprint (TLS mode only).
struct ClientHelloRecord {
  std::vector<std::uint16_t> cipher_suites;         // in the client's order, including SCSVs
  std::vector<int> extensions;                      // extension types in the order sent
  std::vector<std::uint16_t> supported_groups;      // extension 10
  std::vector<std::uint16_t> signature_algorithms;  // extension 13
  std::vector<std::string> alpn;                    // extension 16
  std::vector<std::uint16_t> supported_versions;    // extension 43
  std::string server_name;                          // extension 0, "" when absent
};

struct WsServerOptions {
  bool tls = false;     // wss:// with tests/data/tls/server.{crt,key} (localhost and 127.0.0.1)
  bool deflate = true;  // accept permessage-deflate when the client offers it
  std::string bind_address = "127.0.0.1";  // any loopback address; url() uses it as the host
};

// Listens on 127.0.0.1 on an ephemeral port and runs on a thread of its own until destroyed.
// Each accepted connection takes the next queued script, or the default script when none is
// queued. All methods may be called from any thread.
class WsTestServer {
 public:
  explicit WsTestServer(WsServerOptions options = {});
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  std::uint16_t port() const;
  // "ws://<bind address>:<port><path>" ("wss://" in TLS mode); `host` replaces the address, e.g.
  // "localhost" to make a TLS client send SNI.
  std::string url(std::string_view path = "/", std::string_view host = {}) const;

  void set_default_script(ConnectionScript script);
  void queue_script(ConnectionScript script);

  // Sends one message on the newest upgraded connection that is still open; false when there is
  // none. The message is queued behind scripted frames already being written.
  bool send_binary(std::string bytes);
  bool send_text(std::string text);
  // Ends the newest upgraded connection (After::close or After::drop); false when there is none.
  bool end_current(After how);

  std::size_t accepted() const;  // TCP connections accepted so far
  std::vector<RecordedConnection> connections() const;
  std::vector<ClientHelloRecord> client_hellos() const;

  // The test CA that signed the TLS mode's certificate.
  static std::string ca_file();
  // A ws:// (or wss://) address on 127.0.0.1 where nothing listens: connecting is refused.
  static std::string refused_url(bool tls = false);

  // Polls `condition` until it holds or `timeout` passes; true when it held. For tests that wait
  // for another thread: generous time-outs keep them robust on a loaded machine.
  template <class Condition>
  static bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  struct Impl;  // defined in ws_server.cpp only

 private:
  std::shared_ptr<Impl> impl_;
};

// A TCP listener on 127.0.0.1 that never accepts and whose queue of waiting connections it keeps
// full itself: the first packet of any further connect is dropped, so that connect never
// completes (the system retries for minutes). Stands in for a host that does not answer.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  // "ws://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "/") const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quaymark::test
