// A scripted HTTP/1.1 server on 127.0.0.1 for tests, plain or over TLS with the test certificate.
//
// Usage:
//   quaymark::test::TestHttpServer server;                      // listening at once, own thread
//   server.route("/race.json", quaymark::test::respond(200, "{}"));
//   server.route("/old", quaymark::test::redirect_to("/race.json"));
//   fetch_race_json(server.url("/race.json"));
//   auto seen = server.requests();                              // every request, in order
//
// A path without a route is answered "404 Not Found". Routes may be set or replaced at any time,
// also while the server runs; a handler route computes its response from the request. The server
// keeps connections alive, so a client that follows redirects may send several requests on one
// connection. The destructor (or stop()) ends every connection and waits for the server's thread.
//
// TLS mode serves tests/data/tls/server.crt (for "localhost" and "127.0.0.1"), which only a client
// that trusts tests/data/tls/ca.crt accepts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quaymark::test {

// One scripted answer. Content-Length is added from `body` unless `headers` holds one.
struct ScriptedResponse {
  int status = 200;
  std::string reason;  // the status line's reason phrase; empty: the standard one for `status`
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // After the status line, the headers and the first `bytes_before_stall` bytes of the body, wait
  // this long before sending the rest (zero: no stall). The wait ends early when the server stops.
  std::chrono::milliseconds stall{0};
  std::size_t bytes_before_stall = 0;
  // After the stall, send the rest of the body in pieces of this many bytes with `trickle_pause`
  // before each further piece (zero: the rest at once).
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  bool close_after = false;  // close the connection after this answer
  // Send `body` again and again, without Content-Length (unless `headers` holds one), until the
  // client goes away or the server stops; `trickle_pause` comes before each further copy.
  bool endless = false;
};

// A request as it arrived: header names as the client spelled them, in the order sent.
struct RecordedRequest {
  std::string method;
  std::string target;   // path and query, e.g. "/race.json?x=1"
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (compared without letter case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

using RouteHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

// An answer with `status`, `body` and, when given, a reason phrase of its own.
ScriptedResponse respond(int status, std::string body = {}, std::string reason = {});

// A "302 Found" to `location` (a path of this server or any link).
ScriptedResponse redirect_to(std::string location, int status = 302);

// The test TLS material: tests/data/tls/<name>.
std::string tls_file(std::string_view name);

class TestHttpServer {
 public:
  enum class Mode { plain, tls };

  // Binds 127.0.0.1 on an ephemeral port and starts serving on a thread of its own.
  explicit TestHttpServer(Mode mode = Mode::plain);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // `path` is matched against the request target without its query.
  void route(std::string path, ScriptedResponse response);
  void route(std::string path, RouteHandler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:<port><path>", or "https://127.0.0.1:<port><path>" in TLS mode.
  std::string url(std::string_view path) const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests arrived or the time-out passed; true when they did.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Stops serving and waits for the thread; later calls do nothing.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quaymark::test
