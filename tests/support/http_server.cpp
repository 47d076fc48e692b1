#include "support/http_server.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/quiet_includes_end.hpp"

#include <openssl/crypto.h>

#include "platform/threads.hpp"

#ifndef QM_TEST_DATA_DIR
#error "QM_TEST_DATA_DIR must name the tests/data folder"
#endif

namespace quaymark::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string status_head(const ScriptedResponse& response) {
  std::string reason = response.reason;
  if (reason.empty())
    reason = std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status))));
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    has_length = has_length || same_name(name, "Content-Length");
    head += name + ": " + value + "\r\n";
  }
  if (!has_length && !response.endless)
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (response.close_after || response.endless) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

ScriptedResponse respond(int status, std::string body, std::string reason) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.reason = std::move(reason);
  return response;
}

ScriptedResponse redirect_to(std::string location, int status) {
  ScriptedResponse response;
  response.status = status;
  response.headers = {{"Location", std::move(location)}};
  return response;
}

std::string tls_file(std::string_view name) {
  return std::string(QM_TEST_DATA_DIR) + "/tls/" + std::string(name);
}

struct TestHttpServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  Mode mode = Mode::plain;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::string, RouteHandler, std::less<>> routes;
  std::vector<RecordedRequest> requests;

  BackgroundThread thread;
  std::atomic<bool> stopped{false};

  ScriptedResponse answer(const RecordedRequest& request) {
    std::string_view path = request.target;
    path = path.substr(0, path.find('?'));
    RouteHandler handler;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      auto found = routes.find(path);
      if (found != routes.end()) handler = found->second;
    }
    arrived.notify_all();
    if (!handler) return respond(404, "no such route", "Not Found");
    return handler(request);
  }

  // Ends only with an exception: the client went away, or the server stopped.
  template <class Stream>
  asio::awaitable<void> send_endless(Stream& stream, const ScriptedResponse& response,
                                     asio::steady_timer& timer) {
    co_await asio::async_write(stream, asio::buffer(status_head(response)), asio::use_awaitable);
    if (response.body.empty()) co_return;
    for (bool first = true;; first = false) {
      if (!first && response.trickle_pause.count() > 0) {
        timer.expires_after(response.trickle_pause);
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_await asio::async_write(stream, asio::buffer(response.body), asio::use_awaitable);
    }
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    boost::beast::flat_buffer buffer;
    asio::steady_timer timer(io);
    for (;;) {
      http::request<http::string_body> request;
      co_await http::async_read(stream, buffer, request, asio::use_awaitable);

      RecordedRequest recorded;
      recorded.method = std::string(request.method_string());
      recorded.target = std::string(request.target());
      recorded.version =
          "HTTP/" + std::to_string(request.version() / 10) + "." + std::to_string(request.version() % 10);
      for (const auto& field : request) {
        recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      recorded.body = request.body();

      ScriptedResponse response = answer(recorded);
      if (response.endless) {
        co_await send_endless(stream, response, timer);
        co_return;
      }
      std::string head = status_head(response);
      std::size_t early = std::min(response.bytes_before_stall, response.body.size());
      head.append(response.body, 0, early);
      co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
      if (response.stall.count() > 0) {
        timer.expires_after(response.stall);
        co_await timer.async_wait(asio::use_awaitable);
      }
      for (std::size_t sent = early; sent < response.body.size();) {
        if (sent > early && response.trickle_pause.count() > 0) {
          timer.expires_after(response.trickle_pause);
          co_await timer.async_wait(asio::use_awaitable);
        }
        std::size_t piece = response.body.size() - sent;
        if (response.trickle_bytes > 0) piece = std::min(piece, response.trickle_bytes);
        co_await asio::async_write(stream, asio::buffer(response.body.data() + sent, piece),
                                   asio::use_awaitable);
        sent += piece;
      }
      if (response.close_after || !request.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    try {
      if (mode == Mode::tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve(stream);
        boost::system::error_code ignored;
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
      } else {
        co_await serve(socket);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
      }
    } catch (const std::exception&) {
      // A client that goes away, refuses the certificate or times out simply ends its connection.
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // small answers go out at once
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

TestHttpServer::TestHttpServer(Mode mode) : impl_(std::make_shared<Impl>()) {
  impl_->mode = mode;
  if (mode == Mode::tls) {
    impl_->tls.use_certificate_chain_file(tls_file("server.crt"));
    impl_->tls.use_private_key_file(tls_file("server.key"), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();

  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The thread holds the state, so a stop that times out never frees what the thread still uses.
  impl_->thread = BackgroundThread::start("TestHttpServer", [impl = impl_] {
    try {
      impl->io.run();
    } catch (const std::exception&) {
      // The server's own failures surface in the test as missing answers.
    }
    // Background threads are never joined, so OpenSSL's per-thread state is freed here.
    OPENSSL_thread_stop();
  });
}

TestHttpServer::~TestHttpServer() {
  stop();
}

void TestHttpServer::stop() {
  if (impl_->stopped.exchange(true)) return;
  impl_->io.stop();
  // Once the thread is done nothing else uses the acceptor; closing it makes later connects fail.
  if (impl_->thread.wait_for(std::chrono::seconds(10))) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
  }
}

void TestHttpServer::route(std::string path, ScriptedResponse response) {
  route(std::move(path),
        RouteHandler([response = std::move(response)](const RecordedRequest&) { return response; }));
}

void TestHttpServer::route(std::string path, RouteHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

std::uint16_t TestHttpServer::port() const {
  return impl_->port;
}

std::string TestHttpServer::url(std::string_view path) const {
  std::string base = impl_->mode == Mode::tls ? "https://127.0.0.1:" : "http://127.0.0.1:";
  return base + std::to_string(impl_->port) + std::string(path);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t TestHttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace quaymark::test
