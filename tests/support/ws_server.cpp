/*
 * Plays scripted WebSocket conversations, plain or over TLS, for a test's client, and records what
 * the client sends. One background thread runs the io_context. Each accepted socket gets a script
 * and a record index, then a session takes it through TLS handshake, upgrade request, timed frames
 * and ending. Sessions and their flags belong to that thread, so calls from a test are posted to
 * it, while scripts and records are shared under a mutex. A separate listener keeps its own accept
 * queue full so that further connects hang.
 */
#include "support/ws_server.hpp"

#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/quiet_includes_begin.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/quiet_includes_end.hpp"

#include "platform/threads.hpp"

namespace quaymark::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string tls_dir() {
  return QM_WS_TLS_DIR;
}

// Reads big-endian, as TLS sends it: bytes 0x13 0x01 give 0x1301. The caller must have checked
// that two bytes are there.
std::uint16_t read_u16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// `n` counts bytes, not entries. An odd last byte is ignored: with n = 5 the reads start at 0 and
// 2, and i = 4 fails 5 < 5. Writing the test as i + 1 < n also keeps n = 0 from wrapping around.
std::vector<std::uint16_t> u16_list(const unsigned char* p, std::size_t n) {
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i + 1 < n; i += 2) out.push_back(read_u16(p + i));
  return out;
}

// Works only inside the ClientHello callback, where OpenSSL gives access to the raw message. The
// get0 pointers are borrowed from `ssl`, so everything is copied out. An absent extension leaves
// its field empty.
ClientHelloRecord read_client_hello(SSL* ssl) {
  ClientHelloRecord hello;
  const unsigned char* data = nullptr;
  std::size_t len = SSL_client_hello_get0_ciphers(ssl, &data);
  hello.cipher_suites = u16_list(data, len);

  // Unlike the get0 calls, get1 hands over an allocated array, which must be freed once copied.
  int* types = nullptr;
  std::size_t count = 0;
  if (SSL_client_hello_get1_extensions_present(ssl, &types, &count) == 1) {
    hello.extensions.assign(types, types + count);
    OPENSSL_free(types);
  }
  // Lists with a two-byte length prefix.
  if (SSL_client_hello_get0_ext(ssl, 10, &data, &len) == 1 && len >= 2)
    hello.supported_groups = u16_list(data + 2, len - 2);
  if (SSL_client_hello_get0_ext(ssl, 13, &data, &len) == 1 && len >= 2)
    hello.signature_algorithms = u16_list(data + 2, len - 2);
  // This list has a one-byte length prefix, so only one byte is skipped: 04 03 04 03 03 yields
  // 0x0304 and 0x0303.
  if (SSL_client_hello_get0_ext(ssl, 43, &data, &len) == 1 && len >= 1)
    hello.supported_versions = u16_list(data + 1, len - 1);
  // A two-byte total length, then entries of one length byte and a name. For the single entry
  // "http/1.1" len is 11: i = 2, n = 8, the entry ends at 11 and the loop stops.
  if (SSL_client_hello_get0_ext(ssl, 16, &data, &len) == 1 && len >= 2) {
    for (std::size_t i = 2; i < len;) {
      std::size_t n = data[i];
      // An entry that runs past the extension ends the parsing; the names read before it are kept.
      if (i + 1 + n > len) break;
      hello.alpn.emplace_back(reinterpret_cast<const char*>(data + i + 1), n);
      i += 1 + n;
    }
  }
  // server_name_list: length (2), name type (1), name length (2), name.
  if (SSL_client_hello_get0_ext(ssl, 0, &data, &len) == 1 && len >= 5) {
    // Takes the first name only. For "localhost" the extension is 14 bytes and n is 9, so 5 + 9 <=
    // 14 holds.
    std::size_t n = read_u16(data + 3);
    if (5 + n <= len) hello.server_name.assign(reinterpret_cast<const char*>(data + 5), n);
  }
  return hello;
}

// One side of a connection as the server sees it; the two stream kinds share the script.
class Session {
 public:
  virtual ~Session() = default;
  virtual void send(std::string bytes, bool binary) = 0;
  virtual void end(After how) = 0;
  virtual bool open() const = 0;
};

}  // namespace

// Member order matters, as destruction runs in reverse: the acceptor and work guard need `ioc`,
// and handlers still pending in `ioc` own sessions whose TLS streams were made from `tls`.
struct WsTestServer::Impl {
  WsServerOptions options;
  std::unique_ptr<ssl::context> tls;
  asio::io_context ioc;
  // Keeps run() from returning when no operation is pending, so that posted calls still get an
  // answer.
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(ioc)};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  BackgroundThread thread;

  // Touched on the server thread only.
  std::vector<std::weak_ptr<Session>> sessions;
  // The session upgraded last. It is weak because a session is owned by its own pending handlers;
  // lock() gives null once it is gone.
  std::weak_ptr<Session> current;

  mutable std::mutex mutex;  // guards what follows
  ConnectionScript default_script;
  std::deque<ConnectionScript> queued;
  // Only ever appended to, so the index a session got at accept stays right. References do not
  // stay valid when the vector grows, hence the lookup by index in record().
  std::vector<RecordedConnection> records;
  // In order of arrival. A connection that never sends a ClientHello has a record but no entry
  // here, so the indexes of the two vectors can differ.
  std::vector<ClientHelloRecord> hellos;
  std::size_t accepted = 0;

  // Calls `fn` with the mutex held, so `fn` must not lock it again, for example through another
  // record().
  template <class Fn>
  void record(std::size_t index, Fn&& fn) {
    std::lock_guard lock(mutex);
    fn(records[index]);
  }

  void accept_next();
};

namespace {

// Each asynchronous operation captures a shared_ptr to the session, so it lives as long as
// something is pending and needs no other owner. All handlers run on the server thread, which is
// why the flags are plain bools.
template <class WsStream>
class ScriptedSession final : public Session, public std::enable_shared_from_this<ScriptedSession<WsStream>> {
 public:
  // `timer_` is built from `server_`, so `server_` must stay declared before it.
  ScriptedSession(WsTestServer::Impl* server, std::unique_ptr<WsStream> ws, std::size_t index,
                  ConnectionScript script)
      : server_(server),
        ws_(std::move(ws)),
        timer_(server_->ioc),
        index_(index),
        script_(std::move(script)) {}

  // Needs a shared_ptr to the session to exist already, since shared_from_this() throws otherwise;
  // the constructor therefore cannot start the work itself.
  void run() {
    if (script_.upgrade == Upgrade::silent) {
      // Keep the socket and say nothing until the server stops.
      timer_.expires_at(asio::steady_timer::time_point::max());
      // This wait is what keeps the session, and so the socket, alive. finish() cancels it.
      timer_.async_wait([self = this->shared_from_this()](beast::error_code) { self->finish(); });
      return;
    }
    // Decided at compile time because the layer below a plain WebSocket stream has no
    // async_handshake and the branch would not compile.
    if constexpr (std::is_same_v<WsStream, websocket::stream<beast::ssl_stream<beast::tcp_stream>>>) {
      ws_->next_layer().async_handshake(ssl::stream_base::server,
                                        [self = this->shared_from_this()](beast::error_code ec) {
                                          if (ec) return self->finish();
                                          self->read_request();
                                        });
    } else {
      read_request();
    }
  }

  // A message that comes before the upgrade or after the end is discarded without a report, so
  // callers that need an answer ask open() first.
  void send(std::string bytes, bool binary) override {
    if (!upgraded_ || ended_) return;
    outbox_.push_back({std::move(bytes), binary});
    write_next();
  }

  // After::close lets queued messages go out first, while After::drop loses them. A close asked
  // for before the upgrade has no WebSocket to close and becomes a drop.
  void end(After how) override {
    if (ended_) return;
    if (how == After::close && upgraded_) {
      closing_ = true;
      write_next();  // closes once the outbox is empty
    } else if (how != After::stay_open) {
      drop();
    }
  }

  // A closing session does not count as open, so that a test cannot queue messages behind the
  // close.
  bool open() const override { return upgraded_ && !ended_ && !closing_; }

 private:
  // Reads the request from the layer below the WebSocket stream, so it can be recorded and
  // declined or left unanswered before any upgrade takes place.
  void read_request() {
    http::async_read(ws_->next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->finish();
                       self->on_request();
                     });
  }

  void on_request() {
    // Recorded before the script decides, so declined and unanswered connections show their target
    // and headers too.
    server_->record(index_, [&](RecordedConnection& r) {
      r.target = std::string(request_.target());
      for (const auto& field : request_)
        r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    });
    switch (script_.upgrade) {
      case Upgrade::never_answer:
        // Wait for the client to give up; the read ends when it closes.
        http::async_read(
            ws_->next_layer(), buffer_, request_,
            [self = this->shared_from_this()](beast::error_code, std::size_t) { self->finish(); });
        return;
      case Upgrade::decline: {
        // async_write only refers to the response, so the handler holds a shared_ptr to it until
        // the write is done.
        auto response = std::make_shared<http::response<http::string_body>>(http::status::forbidden, 11);
        response->body() = "no";
        response->prepare_payload();
        http::async_write(
            ws_->next_layer(), *response,
            [self = this->shared_from_this(), response](beast::error_code, std::size_t) { self->drop(); });
        return;
      }
      case Upgrade::accept:
      case Upgrade::close_after_upgrade:
      // run() has already returned for this value; the label only completes the switch.
      case Upgrade::silent:
        break;
    }
    websocket::permessage_deflate pmd;
    pmd.server_enable = server_->options.deflate;
    // Must come before async_accept, which settles the extension in its answer to the client.
    ws_->set_option(pmd);
    ws_->async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish();
      self->on_upgraded();
    });
  }

  void on_upgraded() {
    // Set first, because send() ignores messages and end(After::close) drops the connection while
    // this is false.
    upgraded_ = true;
    // Replaces an older session even if that one is still open. When this one ends, nothing falls
    // back to the older.
    server_->current = this->shared_from_this();
    server_->record(index_, [](RecordedConnection& r) { r.upgraded = true; });
    // Beast handles pings and close frames only during a read, so one is kept pending from here
    // on; its failure is also how the client's leaving is noticed.
    read_messages();
    if (script_.upgrade == Upgrade::close_after_upgrade) {
      end(After::close);
      return;
    }
    play(0);
  }

  // Queues one frame per timer expiry, so a delay counts from when the previous frame was queued,
  // not when it was written. With no frames the script's ending applies at once.
  void play(std::size_t next) {
    // Cancelling cannot recall a timer that has already expired, so its handler may still arrive
    // here after the end.
    if (ended_ || closing_) return;
    if (next == script_.frames.size()) {
      end(script_.after_frames);
      return;
    }
    timer_.expires_after(script_.frames[next].delay);
    timer_.async_wait([self = this->shared_from_this(), next](beast::error_code ec) {
      if (ec) return;
      const ScriptedFrame& frame = self->script_.frames[next];
      self->send(frame.bytes, frame.binary);
      self->play(next + 1);
    });
  }

  void read_messages() {
    ws_->async_read(inbound_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      // Binary messages are read and thrown away; only text is recorded.
      if (self->ws_->got_text()) {
        std::string text = beast::buffers_to_string(self->inbound_.data());
        self->server_->record(self->index_,
                              [&](RecordedConnection& r) { r.texts.push_back(std::move(text)); });
      }
      // Reads append to the buffer, so without this the next text would begin with the previous
      // one.
      self->inbound_.consume(self->inbound_.size());
      self->read_messages();
    });
  }

  // Beast allows one message write at a time. `writing_` marks it: a send during a write only
  // queues, and the completion handler pops the finished message and calls this again for the
  // next.
  void write_next() {
    if (writing_ || ended_) return;
    if (outbox_.empty()) {
      if (closing_ && !close_sent_) {
        // Asks for the close handshake once only. `writing_` stays set until it completes, which
        // holds back any further write.
        close_sent_ = true;
        writing_ = true;
        ws_->async_close(websocket::close_code::normal, [self = this->shared_from_this()](beast::error_code) {
          self->writing_ = false;
          self->finish();
        });
      }
      return;
    }
    writing_ = true;
    // The stream keeps this setting between messages, so it is set anew for each.
    ws_->binary(outbox_.front().second);
    // The buffer points into the front entry. Adding to the back of a deque leaves that entry in
    // place, and it is popped only when the write has completed.
    ws_->async_write(asio::buffer(outbox_.front().first),
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       self->outbox_.pop_front();
                       if (ec) return self->drop();
                       self->write_next();
                     });
  }

  // Closes the TCP socket beneath any TLS, so the client sees neither a close frame nor a TLS
  // shutdown. Errors are ignored, as the peer may have gone first.
  void drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).socket().close(ignored);
    finish();
  }

  // Several pending handlers can report the same end, so only the first call acts. Closing the
  // socket and cancelling the timer make the remaining operations complete and release the
  // session.
  void finish() {
    if (ended_) return;
    ended_ = true;
    timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
    server_->record(index_, [](RecordedConnection& r) { r.ended = true; });
  }

  WsTestServer::Impl* server_;  // outlives every session: they die with its io_context
  std::unique_ptr<WsStream> ws_;
  asio::steady_timer timer_;
  std::size_t index_;
  ConnectionScript script_;
  beast::flat_buffer buffer_;
  beast::flat_buffer inbound_;
  http::request<http::string_body> request_;
  std::deque<std::pair<std::string, bool>> outbox_;
  bool upgraded_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool ended_ = false;
};

}  // namespace

// Keeps one accept pending and starts the next from its handler. Scripts go out by order of
// accept, whatever URL the client asks for.
void WsTestServer::Impl::accept_next() {
  acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // the acceptor was closed
    // Frames written one by one must not wait for the peer's delayed acknowledgement.
    beast::error_code nodelay_ignored;
    socket.set_option(tcp::no_delay(true), nodelay_ignored);
    ConnectionScript script;
    std::size_t index = 0;
    {
      std::lock_guard lock(self->mutex);
      ++self->accepted;
      if (!self->queued.empty()) {
        script = std::move(self->queued.front());
        self->queued.pop_front();
      } else {
        script = self->default_script;
      }
      // The size before the append is the new record's index: 0 for the first connection.
      index = self->records.size();
      self->records.emplace_back();
    }
    std::shared_ptr<Session> session;
    if (self->tls) {
      using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
      auto s = std::make_shared<ScriptedSession<Ws>>(
          self, std::make_unique<Ws>(std::move(socket), *self->tls), index, std::move(script));
      // Leaves an operation pending that owns the session; `sessions` holds only a weak pointer to
      // it.
      s->run();
      session = s;
    } else {
      using Ws = websocket::stream<beast::tcp_stream>;
      auto s = std::make_shared<ScriptedSession<Ws>>(self, std::make_unique<Ws>(std::move(socket)), index,
                                                     std::move(script));
      s->run();
      session = s;
    }
    self->sessions.push_back(session);
    self->accept_next();
  });
}

// Everything is set up before the thread starts, so no lock is needed here. A certificate file or
// address that cannot be used throws. The socket already listens on return, so a client may
// connect at once.
WsTestServer::WsTestServer(WsServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  if (options.tls) {
    impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls_dir() + "/server.crt");
    impl_->tls->use_private_key_file(tls_dir() + "/server.key", ssl::context::pem);
    // Runs during each handshake on the server thread, only observes, and returns success so that
    // the handshake goes on. The raw pointer holds because the Impl owns the context.
    SSL_CTX_set_client_hello_cb(
        impl_->tls->native_handle(),
        [](SSL* ssl, int*, void* arg) -> int {
          auto* impl = static_cast<Impl*>(arg);
          ClientHelloRecord hello = read_client_hello(ssl);
          std::lock_guard lock(impl->mutex);
          impl->hellos.push_back(std::move(hello));
          return SSL_CLIENT_HELLO_SUCCESS;
        },
        impl_.get());
  }
  // Port 0 lets the system choose; the real number is read back after binding.
  tcp::endpoint endpoint(asio::ip::make_address(options.bind_address), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_next();
  // The thread shares ownership of the Impl, so it stays valid even if the thread outlasts the
  // destructor's wait.
  impl_->thread = BackgroundThread::start("WsTestServer", [impl = impl_] {
    impl->ioc.run();
    // The thread is never joined; free OpenSSL's per-thread state before it is reported ended.
    OPENSSL_thread_stop();
  });
}

WsTestServer::~WsTestServer() {
  // Posted because the acceptor and sessions belong to the server thread. The pointer is raw since
  // a handler stored in the Impl's own `ioc` would otherwise keep that Impl alive.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    for (auto& weak : impl->sessions) {
      if (auto s = weak.lock()) s->end(After::drop);
    }
    // Needed because the work guard would keep run() going even with nothing left to do.
    impl->ioc.stop();
  });
  impl_->thread.wait_for(std::chrono::seconds(10));
}

std::uint16_t WsTestServer::port() const {
  return impl_->port;
}

// Takes no lock, as the options and port do not change after construction. `path` must bring its
// own leading slash.
std::string WsTestServer::url(std::string_view path, std::string_view host) const {
  return std::string(impl_->options.tls ? "wss://" : "ws://") +
         (host.empty() ? impl_->options.bind_address : std::string(host)) + ":" +
         std::to_string(impl_->port) + std::string(path);
}

// Applies to connections accepted from now on; those already running have their own copy.
void WsTestServer::set_default_script(ConnectionScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->default_script = std::move(script);
}

void WsTestServer::queue_script(ConnectionScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued.push_back(std::move(script));
}

namespace {

// Runs `fn` on the server thread and waits for its answer.
template <class Fn>
bool on_server_thread(asio::io_context& ioc, Fn fn) {
  // Must not be used on the server thread itself, which would then wait for a handler only it can
  // run. As `fn` runs as one handler, a session cannot end between its open() check and its send.
  std::promise<bool> done;
  auto answer = done.get_future();
  asio::post(ioc, [&] { done.set_value(fn()); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw std::runtime_error("test WebSocket server does not answer");
  }
  return answer.get();
}

}  // namespace

// True means the message was queued, not that the client has received it.
bool WsTestServer::send_binary(std::string bytes) {
  return on_server_thread(impl_->ioc, [&] {
    auto s = impl_->current.lock();
    if (!s || !s->open()) return false;
    s->send(std::move(bytes), true);
    return true;
  });
}

bool WsTestServer::send_text(std::string text) {
  return on_server_thread(impl_->ioc, [&] {
    auto s = impl_->current.lock();
    if (!s || !s->open()) return false;
    s->send(std::move(text), false);
    return true;
  });
}

// After a close was asked for, open() is false, so a second call returns false even while the
// handshake is still under way.
bool WsTestServer::end_current(After how) {
  return on_server_thread(impl_->ioc, [&] {
    auto s = impl_->current.lock();
    if (!s || !s->open()) return false;
    s->end(how);
    return true;
  });
}

std::size_t WsTestServer::accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

// A copy taken under the lock; call again to see later changes.
std::vector<RecordedConnection> WsTestServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<ClientHelloRecord> WsTestServer::client_hellos() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hellos;
}

std::string WsTestServer::ca_file() {
  return tls_dir() + "/ca.crt";
}

// No thread runs this `ioc`; it advances only inside the constructor. `fillers` keeps the
// connected sockets open so that they go on occupying the queue.
struct FullBacklogListener::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::unique_ptr<tcp::socket>> fillers;
  std::uint16_t port = 0;
};

FullBacklogListener::FullBacklogListener() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(0);  // room for one waiting connection
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Fill the queue: connect until one connect does not complete at once.
  const tcp::endpoint target(asio::ip::make_address("127.0.0.1"), impl_->port);
  for (int i = 0; i < 16; ++i) {
    auto socket = std::make_unique<tcp::socket>(impl_->ioc);
    // Shared with the handler, which can outlive this iteration when the connect is still pending.
    auto connected = std::make_shared<bool>(false);
    socket->async_connect(target, [connected](beast::error_code ec) { *connected = !ec; });
    // run_for() leaves the context stopped when it runs out of work, and without a restart the
    // next call would return at once.
    impl_->ioc.restart();
    // Returns as soon as the connect completes, so only the attempt that hangs costs the full 200
    // ms.
    impl_->ioc.run_for(std::chrono::milliseconds(200));
    if (!*connected) return;  // the queue is full; the pending connect goes with the socket
    impl_->fillers.push_back(std::move(socket));
  }
  throw std::runtime_error("FullBacklogListener: the listen queue never filled");
}

// Defined here because destroying the unique_ptr needs the complete Impl.
FullBacklogListener::~FullBacklogListener() = default;

std::string FullBacklogListener::url(std::string_view path) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

// Lets the system pick a free port, then closes the listener so that nothing answers there. The
// refusal lasts as long as no other socket takes the port.
std::string WsTestServer::refused_url(bool tls) {
  asio::io_context ioc;
  tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = probe.local_endpoint().port();
  probe.close();
  return std::string(tls ? "wss://" : "ws://") + "127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace quaymark::test
