#include "outputs/expedition/udp_link.hpp"

#include <system_error>
#include <utility>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/post.hpp>

#include "platform/quiet_includes_end.hpp"

#include "outputs/expedition/sentences.hpp"

namespace quaymark {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Larger than any IPv4 datagram, so a reply is never cut (and never fails as "too long").
constexpr std::size_t RECEIVE_BUFFER_SIZE = 65536;
constexpr auto LISTENER_CHECK_INTERVAL = std::chrono::seconds(1);
constexpr auto RESOLVE_RETRY_INTERVAL = std::chrono::seconds(5);
constexpr auto CLOSE_WAIT = std::chrono::milliseconds(500);

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<ExpeditionUDP::Impl> ExpeditionUDP::Impl::open(std::string host, int tx_port,
                                                               std::optional<int> rx_port, LineCallback on_tx,
                                                               LineCallback on_rx) {
  auto impl = std::make_shared<Impl>();
  impl->host = std::move(host);
  impl->tx_port = tx_port;
  impl->rx_port = rx_port;
  impl->on_tx = std::move(on_tx);
  impl->on_rx = std::move(on_rx);

  boost::system::error_code ec;
  impl->socket.open(udp::v4(), ec);
  if (!ec) impl->socket.set_option(asio::socket_base::reuse_address(true), ec);
  // Sends never wait for buffer space (the UI thread sends the heartbeat); a full buffer is a
  // failed send like any other.
  if (!ec) impl->socket.non_blocking(true, ec);
  if (ec) throw ExpeditionLinkError("Cannot open a UDP socket: " + ec.message());

  bool listening = rx_port && *rx_port != 0;
  if (listening) {
    if (*rx_port < 0 || *rx_port > 65535) {
      throw ExpeditionLinkError("Cannot listen on UDP port " + std::to_string(*rx_port) +
                                ": not a port number (1 to 65535)");
    }
    impl->socket.bind(udp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(*rx_port)), ec);
    if (ec) {
      throw ExpeditionLinkError("Cannot listen on UDP port " + std::to_string(*rx_port) + ": " +
                                ec.message());
    }
  }

  // A port outside 1..65535 has no destination: every send fails, never wraps to another port.
  if (tx_port >= 1 && tx_port <= 65535) {
    auto port = static_cast<unsigned short>(tx_port);
    auto literal = asio::ip::make_address_v4(impl->host, ec);
    if (!ec) {
      impl->set_destination({udp::endpoint(literal, port)});
    } else {
      resolve_in_background(impl);
    }
  }

  if (listening) {
    impl->running = true;
    impl->listener_active = true;
    impl->listener = BackgroundThread::start("ExpeditionUDP-RX", [impl] { impl->listen(); });
  }
  return impl;
}

void ExpeditionUDP::Impl::set_destination(const std::vector<udp::endpoint>& endpoints) {
  std::lock_guard lock(destination_mutex);
  destination = endpoints.front();
  peer_addresses.clear();
  for (const auto& endpoint : endpoints) {
    if (endpoint.address().is_v4()) peer_addresses.push_back(endpoint.address().to_v4());
  }
}

std::optional<udp::endpoint> ExpeditionUDP::Impl::current_destination() const {
  std::lock_guard lock(destination_mutex);
  return destination;
}

// Replies count only from the host's own addresses; a local host may answer from any loopback
// address.
bool ExpeditionUDP::Impl::is_peer(const asio::ip::address& address) const {
  if (!address.is_v4()) return false;
  auto v4 = address.to_v4();
  std::lock_guard lock(destination_mutex);
  for (const auto& peer : peer_addresses) {
    if (peer == v4 || (peer.is_loopback() && v4.is_loopback())) return true;
  }
  return false;
}

// Resolves a host name on its own thread, so that no send ever waits for the name service.
void ExpeditionUDP::Impl::resolve_in_background(const std::shared_ptr<Impl>& self) {
  BackgroundThread::start("ExpeditionUDP-DNS", [self] {
    asio::io_context resolver_io;
    udp::resolver resolver(resolver_io);
    while (!self->closed) {
      boost::system::error_code ec;
      auto results = resolver.resolve(udp::v4(), self->host, std::to_string(self->tx_port), ec);
      if (!ec && !results.empty()) {
        std::vector<udp::endpoint> endpoints;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        self->set_destination(endpoints);
        return;
      }
      std::unique_lock lock(self->destination_mutex);
      self->destination_cv.wait_for(lock, RESOLVE_RETRY_INTERVAL, [&] { return self->closed.load(); });
    }
  });
}

bool ExpeditionUDP::Impl::send_datagram(const std::string& framed, const std::string& shown) {
  bool open = false;
  // Once closed, senders stay off the lock, so they cannot hold up a close in progress.
  if (!closed) {
    std::shared_lock lock(socket_mutex);
    if (!closed) {
      open = true;
      auto target = current_destination();
      // Best effort: an unknown host, a refused send or a text that is not ASCII is a failed
      // send, which the console still shows.
      if (target && is_ascii(framed)) {
        boost::system::error_code ec;
        socket.send_to(asio::buffer(framed), *target, 0, ec);
      }
    }
  }
  if (on_tx) on_tx(shown);
  return open;
}

// Runs on whichever thread may touch the socket's asynchronous state at that moment.
void ExpeditionUDP::Impl::close_socket() {
  {
    std::unique_lock lock(socket_mutex);
    boost::system::error_code ec;
    if (socket.is_open()) socket.close(ec);  // failures while closing are of no interest
  }
  std::lock_guard lock(released_mutex);
  socket_released = true;
  released_cv.notify_all();
}

void ExpeditionUDP::Impl::close() {
  if (closed.exchange(true)) return;
  running = false;
  {
    std::lock_guard lock(destination_mutex);
    destination_cv.notify_all();
  }
  bool posted = false;
  {
    std::lock_guard lock(listener_mutex);
    if (listener_active) {
      // The listener owns the socket's pending receive: let it close the socket.
      asio::post(io, [this] { close_socket(); });
      posted = true;
    }
  }
  if (!posted) {
    close_socket();
  } else if (!listener.is_current()) {
    // The idle listener closes it at once. Waiting for that (briefly, never for the thread)
    // frees the receive port before a replacement link binds it.
    std::unique_lock lock(released_mutex);
    released_cv.wait_for(lock, CLOSE_WAIT, [this] { return socket_released; });
  }
}

// --- listener thread ---

void ExpeditionUDP::Impl::listen() {
  receive_buffer.resize(RECEIVE_BUFFER_SIZE);
  check_timer = std::make_unique<asio::steady_timer>(io);
  arm_check();
  start_receive();
  io.run();
  bool close_now = false;
  {
    std::lock_guard lock(listener_mutex);
    listener_active = false;
    close_now = closed;
  }
  running = false;
  // A close posted just as the loop ended did not run: do it here.
  if (close_now) close_socket();
}

void ExpeditionUDP::Impl::stop_listening() {
  running = false;
  io.stop();
}

void ExpeditionUDP::Impl::arm_check() {
  check_timer->expires_after(LISTENER_CHECK_INTERVAL);
  check_timer->async_wait([this](const boost::system::error_code&) {
    if (!running) {
      stop_listening();
      return;
    }
    arm_check();
  });
}

void ExpeditionUDP::Impl::start_receive() {
  socket.async_receive_from(
      asio::buffer(receive_buffer), sender,
      [this](const boost::system::error_code& ec, std::size_t length) { on_datagram(ec, length); });
}

void ExpeditionUDP::Impl::on_datagram(const boost::system::error_code& ec, std::size_t length) {
  if (!running || ec == asio::error::operation_aborted) {
    stop_listening();
    return;
  }
  if (ec == asio::error::connection_refused || ec == asio::error::connection_reset) {
    // Windows reports an earlier send's "port unreachable" on the next receive; that says
    // nothing about this socket, so the listener goes on.
    start_receive();
    return;
  }
  if (ec) {
    stop_listening();
    return;
  }
  if (is_peer(sender.address()) && on_rx) {
    try {
      for (const auto& line : expedition::split_lines(std::string_view(receive_buffer.data(), length))) {
        on_rx(line);
      }
    } catch (...) {
      // A failing callback ends the listener for good; the link still sends.
      stop_listening();
      return;
    }
  }
  start_receive();
}

}  // namespace quaymark
