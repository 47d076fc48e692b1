#include "support/udp_listener.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "platform/quiet_includes_end.hpp"

#include "platform/threads.hpp"

namespace quaymark::test {

namespace asio = boost::asio;
using asio::ip::udp;

struct UdpListener::Impl {
  std::string address;
  asio::io_context io;
  udp::socket socket{io};
  std::uint16_t port = 0;
  std::vector<char> buffer = std::vector<char>(65536);
  udp::endpoint sender;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<UdpDatagram> received;
  std::size_t total = 0;

  BackgroundThread thread;

  // The socket is touched only on the listener's own thread, sends included.
  void start_receive() {
    socket.async_receive_from(
        asio::buffer(buffer), sender, [this](const boost::system::error_code& ec, std::size_t length) {
          if (ec == asio::error::operation_aborted || !socket.is_open()) {
            return;
          }
          if (!ec) {
            std::lock_guard lock(mutex);
            received.push_back(
                {std::string(buffer.data(), length), sender.address().to_string(), sender.port()});
            ++total;
            arrived.notify_all();
          }
          start_receive();
        });
  }
};

UdpListener::UdpListener(const std::string& address) : impl_(std::make_shared<Impl>()) {
  impl_->address = address;
  boost::system::error_code ec;
  impl_->socket.open(udp::v4(), ec);
  if (!ec) impl_->socket.bind(udp::endpoint(asio::ip::make_address_v4(address), 0), ec);
  if (ec) throw std::runtime_error("UdpListener cannot bind " + address + ": " + ec.message());
  impl_->port = impl_->socket.local_endpoint().port();
  impl_->start_receive();
  auto impl = impl_;
  impl_->thread = BackgroundThread::start("UdpListener", [impl] { impl->io.run(); });
}

UdpListener::~UdpListener() {
  auto impl = impl_;
  asio::post(impl->io, [impl] {
    boost::system::error_code ec;
    impl->socket.close(ec);
  });
  impl->thread.wait_for(std::chrono::seconds(5));
}

std::uint16_t UdpListener::port() const {
  return impl_->port;
}

const std::string& UdpListener::address() const {
  return impl_->address;
}

bool UdpListener::wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->total >= count; });
}

bool UdpListener::wait_for_bytes(std::string_view bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] {
    for (const auto& datagram : impl_->received) {
      if (datagram.bytes == bytes) return true;
    }
    return false;
  });
}

std::vector<UdpDatagram> UdpListener::datagrams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::size_t UdpListener::count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->total;
}

void UdpListener::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
  impl_->total = 0;
}

void UdpListener::send_to(std::uint16_t to_port, std::string_view bytes, const std::string& to_address) {
  auto target = udp::endpoint(asio::ip::make_address_v4(to_address), to_port);
  auto done = std::make_shared<std::promise<boost::system::error_code>>();
  auto result = done->get_future();
  auto impl = impl_;
  asio::post(impl->io, [impl, done, copy = std::string(bytes), target] {
    boost::system::error_code ec;
    impl->socket.send_to(asio::buffer(copy), target, 0, ec);
    done->set_value(ec);
  });
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    throw std::runtime_error("UdpListener send did not run: the listener has stopped");
  }
  auto ec = result.get();
  if (ec) throw std::runtime_error("UdpListener send failed: " + ec.message());
}

std::uint16_t UdpListener::send_from(const std::string& from_address, std::uint16_t to_port,
                                     std::string_view bytes, const std::string& to_address) {
  asio::io_context io;
  udp::socket socket(io);
  socket.open(udp::v4());
  socket.bind(udp::endpoint(asio::ip::make_address_v4(from_address), 0));
  socket.send_to(asio::buffer(bytes.data(), bytes.size()),
                 udp::endpoint(asio::ip::make_address_v4(to_address), to_port));
  return socket.local_endpoint().port();
}

std::string non_loopback_local_address() {
  // Connecting a datagram socket sends nothing; it only makes the system choose a source.
  asio::io_context io;
  udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (!ec) socket.connect(udp::endpoint(asio::ip::make_address_v4("198.51.100.1"), 9), ec);
  if (ec) return "";
  auto local = socket.local_endpoint(ec);
  if (ec || local.address().is_loopback() || local.address().is_unspecified()) return "";
  return local.address().to_string();
}

}  // namespace quaymark::test
