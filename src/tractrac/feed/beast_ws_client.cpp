#include "tractrac/feed/beast_ws_client.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/quiet_includes_end.hpp"

#include "tractrac/feed/beast_failure_text.hpp"
#include "tractrac/feed/chrome_profile.hpp"
#include "tractrac/feed/detached_lookup.hpp"
#include "tractrac/feed/ws_address.hpp"

namespace quaymark {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

class BeastClient final : public BeastWebSocketClient {
 public:
  BeastClient() : work_(asio::make_work_guard(ioc_)) {}

  ~BeastClient() override {
    // Let every started operation finish (aborted) before the streams go, so no composed
    // operation outlives what it works on.
    abort_io();
    auto deadline = Clock::now() + std::chrono::seconds(2);
    try {
      while ((read_pending_ || op_pending_) && Clock::now() < deadline) {
        ioc_.run_one_until(deadline);
      }
    } catch (const std::exception&) {
      // The event loop itself failed (a completion port under wine has been seen to say "invalid
      // handle"): nothing more can finish, and a destructor must not throw. The aborted
      // operations are dropped with the io_context, never run.
    }
  }

  void open(const std::string& url, const WebSocketOptions& options) override {
    owner_.store(std::this_thread::get_id());
    if (closed_) throw WebSocketError("connection closed");
    if (!options.impersonate.empty() && options.impersonate != Chrome120Profile::name) {
      throw WebSocketError("unknown browser profile \"" + options.impersonate + "\"");
    }
    const WsAddress target = parse_ws_address(url);
    const auto deadline = Clock::now() + options.open_timeout;
    timeout_text_ = "timed out after " + duration_text(options.open_timeout);
    idle_timeout_ = options.idle_timeout;
    close_timeout_ = options.close_timeout;

    tcp::resolver::results_type endpoints;
    run_step("resolve", deadline, [&](auto done) {
      lookup_ = DetachedLookup::start(
          ioc_, target.host, target.port,
          [&endpoints, done](const beast::error_code& ec, const tcp::resolver::results_type& r) {
            endpoints = r;
            done(ec);
          });
    });

    if (target.secure) {
      tls_context_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      Chrome120Profile::load_trust(tls_context_->native_handle(), options.ca_file);
      Chrome120Profile::configure(tls_context_->native_handle());
      stream_.emplace<TlsStream>(ioc_, *tls_context_);
    } else {
      stream_.emplace<PlainStream>(ioc_);
    }

    on_stream([&](auto& ws) {
      run_step("connect", deadline, [&](auto done) {
        beast::get_lowest_layer(ws).async_connect(
            endpoints, [done](const beast::error_code& ec, const tcp::endpoint&) { done(ec); });
      });
      // As a browser does: small frames (subscriptions, acknowledgements) go out at once.
      beast::error_code nodelay_ignored;
      beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), nodelay_ignored);
      if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsStream>) {
        Chrome120Profile::prepare(ws.next_layer().native_handle(), target);
        run_step("TLS handshake", deadline, [&](auto done) {
          ws.next_layer().async_handshake(ssl::stream_base::client,
                                          [done](const beast::error_code& ec) { done(ec); });
        });
      }
      websocket::permessage_deflate pmd;
      pmd.client_enable = true;
      ws.set_option(pmd);
      ws.set_option(
          websocket::stream_base::decorator([extra = options.headers](websocket::request_type& req) {
            Chrome120Profile::arrange_request(req, extra);
          }));
      websocket::response_type response;
      run_step(
          "upgrade", deadline,
          [&](auto done) {
            ws.async_handshake(response, target.host_header, target.path,
                               [done](const beast::error_code& ec) { done(ec); });
          },
          &response);
      // Set only now: the opening has its own deadline. The library's close limit bounds
      // our own close; receive() bounds the close that follows a broken frame.
      websocket::stream_base::timeout limits;
      limits.handshake_timeout = close_timeout_.count() > 0 ? close_timeout_ : websocket::stream_base::none();
      limits.idle_timeout = idle_timeout_.count() > 0 ? idle_timeout_ : websocket::stream_base::none();
      limits.keep_alive_pings = idle_timeout_.count() > 0;
      ws.set_option(limits);
      ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) close_received_ = true;
      });
    });
  }

  void send_text(std::string_view text) override {
    check_usable();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    timeout_text_ = "timed out after 10 s";
    with_stream([&](auto& ws) {
      ws.text(true);
      run_step("send", deadline, [&](auto done) {
        ws.async_write(asio::buffer(text.data(), text.size()),
                       [done](const beast::error_code& ec, std::size_t) { done(ec); });
      });
    });
  }

  ReceiveResult receive() override {
    if (closed_) return ReceiveResult::ended(ReceiveResult::Kind::closed, "connection closed");
    if (!failure_.empty()) return ReceiveResult::ended(failure_kind_, failure_);
    if (std::holds_alternative<std::monostate>(stream_)) {
      return ReceiveResult::ended(ReceiveResult::Kind::failed, "not connected");
    }
    if (!read_pending_ && !read_done_) start_read();
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!read_done_ && !woken_.exchange(false)) {
      watch_closing();
      const auto until = close_deadline_ ? std::min(deadline, *close_deadline_) : deadline;
      if (ioc_.run_one_until(until) > 0) continue;
      if (close_deadline_ && Clock::now() >= *close_deadline_) {
        // The server leaves the close handshake unanswered: drop the connection; the read ends.
        close_deadline_.reset();
        close_given_up_ = true;
        abort_io();
        continue;
      }
      if (Clock::now() >= deadline) break;
    }
    if (!read_done_) return ReceiveResult::nothing_yet();
    read_done_ = false;
    if (read_ec_) {
      fail_read(read_ec_);
      return ReceiveResult::ended(failure_kind_, failure_);
    }
    FeedMessage message;
    message.payload = beast::buffers_to_string(read_buffer_.data());
    message.binary = read_binary_;
    read_buffer_.consume(read_buffer_.size());
    return ReceiveResult::received(std::move(message));
  }

  void wake() override {
    woken_ = true;
    asio::post(ioc_, [] {});
  }

  void close() override {
    closed_ = true;
    if (owner_.load() == std::this_thread::get_id()) {
      close_here();
    } else {
      // The owner thread runs the io_context; the abort reaches it there at once.
      asio::post(ioc_, [this] { abort_io(); });
    }
  }

 private:
  // Calls f(ws) with the stream, when there is one.
  template <class F>
  void on_stream(F&& f) {
    std::visit(
        [&](auto& ws) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) f(ws);
        },
        stream_);
  }

  template <class F>
  void with_stream(F&& f) {
    if (std::holds_alternative<std::monostate>(stream_)) throw WebSocketError("not connected");
    on_stream(f);
  }

  void check_usable() {
    if (closed_) throw WebSocketError("connection closed");
    if (!failure_.empty()) throw WebSocketError(failure_);
  }

  // Starts one asynchronous step and runs the io_context on this thread until it completes, the
  // deadline passes or close() aborts it.
  template <class Start>
  void run_step(const char* stage, Clock::time_point deadline, Start start,
                const websocket::response_type* response = nullptr) {
    bool done = false;
    beast::error_code result;
    op_pending_ = true;
    start([&done, &result, this](const beast::error_code& ec) {
      result = ec;
      done = true;
      op_pending_ = false;
    });
    bool timed_out = false;
    while (!done) {
      // Aborted again after each handler: a connect that moves on to the next address of the
      // host opens a new socket, which a close from another thread never saw.
      if (closed_ || timed_out) {
        abort_io();
        ioc_.run_one();
      } else if (ioc_.run_one_until(deadline) == 0 && Clock::now() >= deadline) {
        timed_out = true;
      }
    }
    if (closed_) throw WebSocketError("connection closed");
    if (timed_out) {
      failure_ = std::string(stage) + " " + timeout_text_;
      throw WebSocketError(failure_);
    }
    if (result) {
      std::string verify;
      if (auto* tls = std::get_if<TlsStream>(&stream_)) {
        verify = Chrome120Profile::verify_failure(tls->next_layer().native_handle());
      }
      std::string text = std::string(stage) + " failed: " + step_failure_text(result, verify, response);
      // A send that fails leaves the connection's end to the read: a send that meets the
      // server's close frame fails as "aborted", while the read tells how the server closed.
      if (std::string_view(stage) == "send") throw WebSocketError(text);
      failure_ = std::move(text);
      throw WebSocketError(failure_);
    }
  }

  // Keeps how a read ended, for this and every later receive().
  void fail_read(const beast::error_code& ec) {
    ReadEnd end;
    end.error = ec;
    end.closed_here = closed_;
    end.close_received = close_received_;
    end.close_cut_short = closing_seen_ && (close_given_up_ || ec == beast::error::timeout);
    with_stream([&](auto& ws) { end.server_reason = ws.reason(); });
    end.idle_timeout = idle_timeout_;
    end.close_timeout = close_timeout_;
    ReceiveResult result = read_end_result(end);
    failure_kind_ = result.kind;
    failure_ = std::move(result.error);
  }

  // With a read pending, a stream that is no longer open over a socket still open is in a close
  // handshake: the library answers the server's close frame, or closes after a broken frame, and
  // then waits for the server. That wait gets close_timeout_. (The idle limit closes the socket.)
  void watch_closing() {
    if (!read_pending_ || closing_seen_) return;
    bool closing = false;
    with_stream([&](auto& ws) { closing = !ws.is_open() && beast::get_lowest_layer(ws).socket().is_open(); });
    if (!closing) return;
    closing_seen_ = true;
    close_deadline_ = Clock::now() + std::max(close_timeout_, std::chrono::milliseconds{0});
  }

  // A read stays pending across receive() calls that find no message in time: cancelling a
  // WebSocket read would leave the stream unusable.
  void start_read() {
    with_stream([&](auto& ws) {
      read_pending_ = true;
      ws.async_read(read_buffer_, [this, &ws](const beast::error_code& ec, std::size_t) {
        read_ec_ = ec;
        read_binary_ = ws.got_binary();
        read_pending_ = false;
        read_done_ = true;
      });
    });
  }

  void abort_io() {
    if (lookup_) lookup_->abandon();
    on_stream([](auto& ws) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  }

  // Close on the owner thread: a polite WebSocket close when the connection is healthy, bounded
  // by a second, then the socket.
  void close_here() {
    bool polite = failure_.empty();
    on_stream([&](auto& ws) {
      if (polite && ws.is_open() && !op_pending_) {
        bool done = false;
        op_pending_ = true;
        ws.async_close(websocket::close_code::normal, [&done, this](const beast::error_code&) {
          done = true;
          op_pending_ = false;
        });
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (!done && ioc_.run_one_until(deadline) > 0) {
        }
        abort_io();
        while (!done) ioc_.run_one();
      }
    });
    abort_io();
    auto deadline = Clock::now() + std::chrono::seconds(1);
    while (read_pending_ && ioc_.run_one_until(deadline) > 0) {
    }
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  // Kept to the end: abandon() in the destructor waits until the lookup thread is out of post().
  std::shared_ptr<DetachedLookup> lookup_;
  std::unique_ptr<ssl::context> tls_context_;
  std::variant<std::monostate, PlainStream, TlsStream> stream_;
  beast::flat_buffer read_buffer_;

  std::atomic<bool> closed_{false};
  std::atomic<bool> woken_{false};
  std::atomic<std::thread::id> owner_{};
  std::string failure_;  // set once the connection has ended; every later call reports it
  ReceiveResult::Kind failure_kind_ = ReceiveResult::Kind::failed;
  std::string timeout_text_;
  std::chrono::milliseconds idle_timeout_{0};
  std::chrono::milliseconds close_timeout_{0};
  bool close_received_ = false;  // the server's close frame came in
  bool closing_seen_ = false;    // a close handshake began under a pending read
  bool close_given_up_ = false;  // and the server did not finish it in time
  std::optional<Clock::time_point> close_deadline_;
  bool op_pending_ = false;
  bool read_pending_ = false;
  bool read_done_ = false;
  bool read_binary_ = true;
  beast::error_code read_ec_;
};

}  // namespace

std::shared_ptr<BeastWebSocketClient> make_beast_websocket_client() {
  return std::make_shared<BeastClient>();
}

}  // namespace quaymark
