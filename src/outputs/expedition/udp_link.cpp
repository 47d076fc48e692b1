#include "outputs/expedition/udp_link.hpp"

#include <system_error>
#include <utility>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/post.hpp>

#include "platform/quiet_includes_end.hpp"

#include "outputs/expedition/reply_peers.hpp"
#include "outputs/expedition/sentences.hpp"
#include "platform/local_addresses.hpp"
#include "text/quote.hpp"

namespace quaymark {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Larger than any IPv4 datagram, so a reply is never cut (and never fails as "too long").
constexpr std::size_t RECEIVE_BUFFER_SIZE = 65536;
constexpr auto LISTENER_CHECK_INTERVAL = std::chrono::seconds(1);
constexpr auto RESOLVE_RETRY_INTERVAL = std::chrono::seconds(5);
constexpr auto CLOSE_WAIT = std::chrono::milliseconds(500);
// A local host's replies may come from an address the machine took on since the last look.
constexpr auto LOCAL_ADDRESSES_REFRESH = std::chrono::seconds(5);
constexpr const char* CLOSED_TEXT = "the Expedition link is closed";

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<ExpeditionUDP::Impl> ExpeditionUDP::Impl::open(std::string host, int tx_port,
                                                               std::optional<int> rx_port, LineCallback on_tx,
                                                               LineCallback on_rx, StatusCallback on_status) {
  auto impl = std::make_shared<Impl>();
  impl->host = std::move(host);
  impl->tx_port = tx_port;
  impl->rx_port = rx_port;
  impl->on_tx = std::move(on_tx);
  impl->on_rx = std::move(on_rx);
  impl->on_status = std::move(on_status);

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
  if (tx_port < 1 || tx_port > 65535) {
    impl->fail_route("UDP port " + std::to_string(tx_port) + " is not a port number (1 to 65535)");
  } else {
    auto port = static_cast<unsigned short>(tx_port);
    auto literal = asio::ip::make_address(impl->host, ec);
    if (!ec && literal.is_v6() && literal.to_v6().is_v4_mapped()) {
      literal = asio::ip::make_address_v4(asio::ip::v4_mapped, literal.to_v6());
    }
    if (ec) {
      resolve_in_background(impl);
    } else if (literal.is_v4()) {
      impl->resolved({udp::endpoint(literal, port)});
    } else {
      impl->fail_route("host " + text::quoted_name(impl->host) +
                       " is an IPv6 address; the link sends over IPv4 only");
    }
  }

  if (listening) {
    impl->running = true;
    impl->listener_active = true;
    impl->listener = BackgroundThread::start("ExpeditionUDP-RX", [impl] { impl->listen(); });
  }
  return impl;
}

void ExpeditionUDP::Impl::fail_route(std::string reason) {
  std::lock_guard lock(route_mutex);
  route = Route::failed;
  route_failure = std::move(reason);
}

void ExpeditionUDP::Impl::resolved(const std::vector<udp::endpoint>& endpoints) {
  udp::endpoint target = endpoints.front();
  {
    std::lock_guard lock(route_mutex);
    destination = target;
    host_addresses.clear();
    for (const auto& endpoint : endpoints) host_addresses.push_back(endpoint.address());
    // Still holding: a send made while the held ones go out waits behind them.
    route = Route::resolving;
  }
  std::size_t not_sent = 0;
  std::string reason;
  for (;;) {
    std::optional<expedition::HeldSentences::Sentence> next;
    {
      std::lock_guard lock(route_mutex);
      next = held.take_first();
      if (!next) {
        route = Route::ready;
        route_cv.notify_all();
        break;
      }
    }
    try {
      auto result = transmit(next->framed, next->shown, target);
      if (!result) {
        ++not_sent;
        reason = result.reason;
      }
    } catch (...) {
      // A failing console costs only its own line; the sentence went out.
    }
  }
  report_not_sent(not_sent, reason);
}

// Resolves a host name on its own thread, so that neither create nor a send ever waits for the
// name service.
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
        self->resolved(endpoints);
        return;
      }
      const std::string why = "resolve host " + text::quoted_name(self->host) + ": " +
                              (ec ? ec.message() : std::string("no IPv4 address"));
      const std::string reason = "cannot " + why;
      bool first_time = false;
      std::size_t not_sent = 0;
      {
        std::lock_guard lock(self->route_mutex);
        // Only a new reason is told again; the retries every 5 s stay quiet.
        first_time = self->route != Route::failed || self->route_failure != reason;
        self->route = Route::failed;
        self->route_failure = reason;
        not_sent = self->held.drop_all();
        self->route_cv.notify_all();
      }
      if (first_time && !self->closed) self->report(StatusTone::error, "Cannot " + why);
      self->report_not_sent(not_sent, reason);
      std::unique_lock lock(self->route_mutex);
      self->route_cv.wait_for(lock, RESOLVE_RETRY_INTERVAL, [&] { return self->closed.load(); });
    }
  });
}

void ExpeditionUDP::Impl::report(StatusTone tone, const std::string& text) noexcept {
  if (!on_status) return;
  try {
    on_status(OutputStatus{tone, text});
  } catch (...) {
    // The link's own threads have nobody to hand the failure to.
  }
}

void ExpeditionUDP::Impl::report_not_sent(std::size_t count, const std::string& reason) noexcept {
  if (count == 0) return;
  try {
    report(StatusTone::problem, std::to_string(count) + " waiting sentence(s) not sent: " + reason);
  } catch (...) {
    // Out of memory for the text: nothing better to do.
  }
}

ExpeditionUDP::SendResult ExpeditionUDP::Impl::send_datagram(const std::string& framed,
                                                             const std::string& shown) {
  if (closed) return {SendResult::Outcome::failed, CLOSED_TEXT};
  // Sentences are ASCII by construction; anything else would reach Expedition garbled.
  if (!is_ascii(framed)) return {SendResult::Outcome::failed, "the sentence is not ASCII"};
  udp::endpoint target;
  {
    std::lock_guard lock(route_mutex);
    switch (route) {
      case Route::resolving:
        if (held.hold({framed, shown})) return {SendResult::Outcome::held, {}};
        return {SendResult::Outcome::failed, std::to_string(expedition::HeldSentences::LIMIT) +
                                                 " sentences already wait for host " +
                                                 text::quoted_name(host) + " to resolve"};
      case Route::failed:
        return {SendResult::Outcome::failed, route_failure};
      case Route::ready:
        target = *destination;
        break;
    }
  }
  return transmit(framed, shown, target);
}

ExpeditionUDP::SendResult ExpeditionUDP::Impl::transmit(const std::string& framed, const std::string& shown,
                                                        const udp::endpoint& target) {
  boost::system::error_code ec;
  // Once closed, senders stay off the lock, so they cannot hold up a close in progress.
  if (closed) return {SendResult::Outcome::failed, CLOSED_TEXT};
  {
    std::shared_lock lock(socket_mutex);
    if (closed) return {SendResult::Outcome::failed, CLOSED_TEXT};
    socket.send_to(asio::buffer(framed), target, 0, ec);
  }
  if (ec) return {SendResult::Outcome::failed, ec.message()};
  if (on_tx) on_tx(shown);
  return {SendResult::Outcome::sent, {}};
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
  std::size_t not_sent = 0;
  {
    std::lock_guard lock(route_mutex);
    not_sent = held.drop_all();
    route_cv.notify_all();
  }
  report_not_sent(not_sent, CLOSED_TEXT);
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
  if (on_rx && reply_counts(sender.address())) {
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

bool ExpeditionUDP::Impl::reply_counts(const asio::ip::address& from) {
  std::vector<asio::ip::address> hosts;
  {
    std::lock_guard lock(route_mutex);
    hosts = host_addresses;
  }
  if (expedition::reply_counts(hosts, local_addresses, from)) return true;
  // Strangers cost one look at the interfaces every few seconds at most, however many they send.
  const auto now = std::chrono::steady_clock::now();
  if (!expedition::host_is_local(hosts) ||
      (local_addresses_read && now - *local_addresses_read < LOCAL_ADDRESSES_REFRESH)) {
    return false;
  }
  local_addresses = local_interface_addresses();
  local_addresses_read = now;
  return expedition::reply_counts(hosts, local_addresses, from);
}

}  // namespace quaymark
