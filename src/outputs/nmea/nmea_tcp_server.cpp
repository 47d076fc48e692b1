#include "outputs/nmea/nmea_tcp_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "platform/quiet_includes_end.hpp"

#include "platform/threads.hpp"

namespace quaymark {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(200);
constexpr auto CLOSE_WAIT = std::chrono::milliseconds(1000);
// What a client sends is read and thrown away, a little at a time: it only tells us it left.
constexpr std::size_t READ_CHUNK = 512;
constexpr int SEND_BUFFER_BYTES = 32 * 1024;

}  // namespace

struct NmeaTcpServer::Impl {
  struct Client {
    explicit Client(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string peer;
    // Guarded by Impl::mutex.
    std::deque<std::shared_ptr<const std::string>> queue;  // the front one is being written
    std::size_t queued_bytes = 0;
    bool writing = false;
    bool dropped = false;
    std::array<char, READ_CHUNK> read_buffer{};
  };

  NmeaTcpOptions options;
  LineCallback on_event;
  unsigned short bound_port = 0;

  asio::io_context io;  // driven only by the thread "NmeaTCP"
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
  BackgroundThread thread;

  mutable std::mutex mutex;
  bool closed = false;
  std::vector<std::shared_ptr<Client>> clients;
  // What a client that connects is sent first: the current course. Guarded by `mutex`.
  std::vector<std::shared_ptr<const std::string>> course;

  void report(const std::string& text) noexcept {
    if (!on_event) return;
    try {
      on_event(text);
    } catch (...) {
      // The server's thread has nobody to hand the failure to.
    }
  }

  // --- server thread ---
  void start_accept() {
    auto client = std::make_shared<Client>(io);
    acceptor.async_accept(client->socket, [this, client](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of handles, for instance: try again shortly rather than spin.
        retry_timer.expires_after(ACCEPT_RETRY_PAUSE);
        retry_timer.async_wait([this](const boost::system::error_code& wait_ec) {
          if (!wait_ec) start_accept();
        });
        return;
      }
      admit(client);
      start_accept();
    });
  }

  void admit(const std::shared_ptr<Client>& client) {
    boost::system::error_code ec;
    const auto remote = client->socket.remote_endpoint(ec);
    client->peer = ec ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
    client->socket.set_option(tcp::no_delay(true), ec);
    // A sentence stream needs little room in the system; a client that stops reading is then
    // noticed after kilobytes, not megabytes.
    client->socket.set_option(asio::socket_base::send_buffer_size(SEND_BUFFER_BYTES), ec);
    bool admitted = false;
    bool replaying = false;
    {
      std::lock_guard lock(mutex);
      if (!closed && clients.size() < options.max_clients) {
        // Queued in the same step as the client joins, so every sentence sent later follows it.
        for (const auto& sentence : course) {
          client->queue.push_back(sentence);
          client->queued_bytes += sentence->size();
        }
        replaying = client->writing = !client->queue.empty();
        clients.push_back(client);
        admitted = true;
      }
    }
    if (!admitted) {
      client->socket.close(ec);
      report(options.label + " TCP client " + client->peer +
             " refused: " + std::to_string(options.max_clients) + " clients are connected already.");
      return;
    }
    report(options.label + " TCP client connected: " + client->peer + ".");
    start_read(client);
    // A send that came meanwhile found the client writing and left the start to this.
    if (replaying) write_next(client);
  }

  void start_read(const std::shared_ptr<Client>& client) {
    client->socket.async_read_some(
        asio::buffer(client->read_buffer), [this, client](const boost::system::error_code& ec, std::size_t) {
          if (ec) {
            drop(client, options.label + " TCP client disconnected: " + client->peer + ".");
            return;
          }
          start_read(client);
        });
  }

  void write_next(const std::shared_ptr<Client>& client) {
    std::shared_ptr<const std::string> next;
    {
      std::lock_guard lock(mutex);
      if (client->dropped || client->queue.empty()) {
        client->writing = false;
        return;
      }
      next = client->queue.front();
    }
    asio::async_write(client->socket, asio::buffer(*next),
                      [this, client, next](const boost::system::error_code& ec, std::size_t) {
                        if (ec) {
                          drop(client, options.label + " TCP client disconnected: " + client->peer + ".");
                          return;
                        }
                        {
                          std::lock_guard lock(mutex);
                          if (!client->queue.empty()) {
                            client->queued_bytes -= client->queue.front()->size();
                            client->queue.pop_front();
                          }
                        }
                        write_next(client);
                      });
  }

  // Closes the client's socket and tells `text` when this is the first drop of it, or when a send
  // marked it dropped and left the telling to this call (`marked_by_send`).
  void drop(const std::shared_ptr<Client>& client, const std::string& text, bool marked_by_send = false) {
    bool first = false;
    {
      std::lock_guard lock(mutex);
      first = !client->dropped;
      client->dropped = true;
      client->queue.clear();
      client->queued_bytes = 0;
      clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
    }
    boost::system::error_code ec;
    if (client->socket.is_open()) client->socket.close(ec);
    if (first || marked_by_send) report(text);
  }

  void shut_down() {
    boost::system::error_code ec;
    acceptor.close(ec);
    retry_timer.cancel();
    std::vector<std::shared_ptr<Client>> all;
    {
      std::lock_guard lock(mutex);
      all.swap(clients);
      for (auto& client : all) client->dropped = true;
    }
    for (auto& client : all) client->socket.close(ec);
    work.reset();
    io.stop();
  }
};

std::shared_ptr<NmeaTcpServer> NmeaTcpServer::create(NmeaTcpOptions options, LineCallback on_event) {
  const std::string where =
      "Cannot listen on TCP port " + std::to_string(options.port) + " for " + options.label + ": ";
  if (options.port < 0 || options.port > 65535)
    throw std::runtime_error(where + "not a port number (1 to 65535)");
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->on_event = std::move(on_event);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(impl->options.address, ec);
  if (ec) throw std::runtime_error(where + "no local address " + impl->options.address);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl->options.port));
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error(where + ec.message());
  impl->bound_port = impl->acceptor.local_endpoint(ec).port();
  impl->start_accept();
  // The thread keeps the state alive until its loop has ended, so no handler outlives it.
  impl->thread =
      BackgroundThread::start(thread_label(impl->options.label) + "TCP", [impl] { impl->io.run(); });
  return std::shared_ptr<NmeaTcpServer>(new NmeaTcpServer(std::move(impl)));
}

NmeaTcpServer::NmeaTcpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

NmeaTcpServer::~NmeaTcpServer() {
  close();
}

SinkError NmeaTcpServer::send(std::string sentence) {
  auto shared = std::make_shared<const std::string>(std::move(sentence));
  std::vector<std::shared_ptr<Impl::Client>> to_start;
  std::vector<std::shared_ptr<Impl::Client>> to_drop;
  std::size_t taken = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return "the " + impl_->options.label + " TCP server is closed";
    for (const auto& client : impl_->clients) {
      if (client->dropped) continue;
      if (client->queued_bytes + shared->size() > impl_->options.client_queue_bytes) {
        client->dropped = true;
        to_drop.push_back(client);
        continue;
      }
      client->queue.push_back(shared);
      client->queued_bytes += shared->size();
      ++taken;
      if (!client->writing) {
        client->writing = true;
        to_start.push_back(client);
      }
    }
    auto& list = impl_->clients;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& c) { return c->dropped; }),
               list.end());
  }
  Impl* impl = impl_.get();
  for (auto& client : to_start) asio::post(impl->io, [impl, client] { impl->write_next(client); });
  for (auto& client : to_drop) {
    asio::post(impl->io, [impl, client] {
      impl->drop(client,
                 impl->options.label + " TCP client " + client->peer + " dropped: it fell " +
                     std::to_string(impl->options.client_queue_bytes / 1024) + " KiB behind.",
                 true);
    });
  }
  if (taken == 0) return "no client is connected to TCP port " + std::to_string(impl_->bound_port);
  return std::nullopt;
}

void NmeaTcpServer::set_course(std::vector<std::string> sentences) {
  const std::size_t limit = std::min(impl_->options.course_bytes, impl_->options.client_queue_bytes);
  std::vector<std::shared_ptr<const std::string>> kept;
  std::size_t bytes = 0;
  for (auto& sentence : sentences) {
    if (bytes + sentence.size() > limit) break;
    bytes += sentence.size();
    kept.push_back(std::make_shared<const std::string>(std::move(sentence)));
  }
  std::lock_guard lock(impl_->mutex);
  impl_->course = std::move(kept);
}

std::string NmeaTcpServer::description() const {
  return "TCP port " + std::to_string(impl_->bound_port);
}

unsigned short NmeaTcpServer::port() const {
  return impl_->bound_port;
}

std::size_t NmeaTcpServer::client_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->clients.size();
}

void NmeaTcpServer::close() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl] { impl->shut_down(); });
  if (!impl->thread.is_current()) impl->thread.wait_for(CLOSE_WAIT);
}

}  // namespace quaymark
