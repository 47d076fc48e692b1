#include "outputs/nmea/nmea_udp.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/quiet_includes_end.hpp"

#include "platform/threads.hpp"
#include "text/quote.hpp"

namespace quaymark {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr auto RESOLVE_RETRY_INTERVAL = std::chrono::seconds(5);

}  // namespace

struct NmeaUdp::Impl {
  std::string label;  // "NMEA", "AIS": the output, as its texts name it
  std::string host;
  int port = 0;
  LineCallback on_error;

  asio::io_context io;  // only for the socket's sake: every send is synchronous
  udp::socket socket{io};
  // Senders hold it shared; close holds it exclusively, so the handle is never released under one.
  std::shared_mutex socket_mutex;
  std::atomic<bool> closed{false};

  enum class Route { resolving, ready, failed };
  mutable std::mutex route_mutex;
  mutable std::condition_variable route_cv;
  Route route = Route::resolving;
  std::string route_failure;
  std::optional<udp::endpoint> destination;

  void set_route(Route state, std::optional<udp::endpoint> target, std::string failure) {
    std::lock_guard lock(route_mutex);
    route = state;
    destination = target;
    route_failure = std::move(failure);
    route_cv.notify_all();
  }

  void report(const std::string& text) noexcept {
    if (!on_error) return;
    try {
      on_error(text);
    } catch (...) {
      // The resolver thread has nobody to hand the failure to.
    }
  }

  static void resolve_in_background(const std::shared_ptr<Impl>& self) {
    BackgroundThread::start(thread_label(self->label) + "UDP-DNS", [self] {
      asio::io_context resolver_io;
      udp::resolver resolver(resolver_io);
      std::string told;
      while (!self->closed) {
        boost::system::error_code ec;
        auto results = resolver.resolve(udp::v4(), self->host, std::to_string(self->port), ec);
        if (!ec && !results.empty()) {
          self->set_route(Route::ready, results.begin()->endpoint(), {});
          return;
        }
        const std::string reason = "cannot resolve host " + text::quoted_name(self->host) + ": " +
                                   (ec ? ec.message() : std::string("no IPv4 address"));
        self->set_route(Route::failed, std::nullopt, reason);
        // Only a new reason is told again; the retries stay quiet.
        if (reason != told && !self->closed) self->report(self->label + " UDP: " + reason);
        told = reason;
        std::unique_lock lock(self->route_mutex);
        self->route_cv.wait_for(lock, RESOLVE_RETRY_INTERVAL, [&] { return self->closed.load(); });
      }
    });
  }
};

std::shared_ptr<NmeaUdp> NmeaUdp::create(std::string host, int port, bool broadcast, LineCallback on_error,
                                         std::string label) {
  auto impl = std::make_shared<Impl>();
  impl->label = std::move(label);
  impl->host = std::move(host);
  impl->port = port;
  impl->on_error = std::move(on_error);
  boost::system::error_code ec;
  impl->socket.open(udp::v4(), ec);
  if (!ec) impl->socket.set_option(asio::socket_base::broadcast(broadcast), ec);
  // A full buffer is a failed send, never a wait of the forwarder or the feed thread.
  if (!ec) impl->socket.non_blocking(true, ec);
  if (ec) throw std::runtime_error("Cannot open a UDP socket for " + impl->label + ": " + ec.message());

  if (port < 1 || port > 65535) {
    impl->set_route(Impl::Route::failed, std::nullopt,
                    "UDP port " + std::to_string(port) + " is not a port number (1 to 65535)");
  } else {
    auto literal = asio::ip::make_address(impl->host, ec);
    if (!ec && literal.is_v6() && literal.to_v6().is_v4_mapped()) {
      literal = asio::ip::make_address_v4(asio::ip::v4_mapped, literal.to_v6());
    }
    if (ec) {
      Impl::resolve_in_background(impl);
    } else if (literal.is_v4()) {
      impl->set_route(Impl::Route::ready, udp::endpoint(literal, static_cast<unsigned short>(port)), {});
    } else {
      impl->set_route(Impl::Route::failed, std::nullopt,
                      "host " + text::quoted_name(impl->host) + " is an IPv6 address; " + impl->label +
                          " sends over IPv4 only");
    }
  }
  return std::shared_ptr<NmeaUdp>(new NmeaUdp(std::move(impl)));
}

NmeaUdp::NmeaUdp(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

NmeaUdp::~NmeaUdp() {
  close();
}

SinkError NmeaUdp::send(std::string sentence) {
  if (impl_->closed) return "the " + impl_->label + " UDP output is closed";
  udp::endpoint target;
  {
    std::lock_guard lock(impl_->route_mutex);
    switch (impl_->route) {
      case Impl::Route::resolving:
        return "host " + text::quoted_name(impl_->host) + " is not resolved yet";
      case Impl::Route::failed:
        return impl_->route_failure;
      case Impl::Route::ready:
        target = *impl_->destination;
        break;
    }
  }
  boost::system::error_code ec;
  {
    std::shared_lock lock(impl_->socket_mutex);
    if (impl_->closed) return "the " + impl_->label + " UDP output is closed";
    impl_->socket.send_to(asio::buffer(sentence), target, 0, ec);
  }
  if (ec) return ec.message();
  return std::nullopt;
}

std::string NmeaUdp::description() const {
  return "UDP " + impl_->host + ":" + std::to_string(impl_->port);
}

bool NmeaUdp::wait_resolved(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->route_mutex);
  return impl_->route_cv.wait_for(
      lock, limit, [&] { return impl_->closed.load() || impl_->route != Impl::Route::resolving; });
}

void NmeaUdp::close() {
  if (impl_->closed.exchange(true)) return;
  {
    std::lock_guard lock(impl_->route_mutex);
    impl_->route_cv.notify_all();
  }
  std::unique_lock lock(impl_->socket_mutex);
  boost::system::error_code ec;
  if (impl_->socket.is_open()) impl_->socket.close(ec);  // failures while closing are of no interest
}

}  // namespace quaymark
