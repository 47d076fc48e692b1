#include "support/cut_frame_server.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/quiet_includes_end.hpp"

#include "platform/threads.hpp"

namespace quaymark::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// Handlers hold the plain pointer: the destructor waits for the thread before the state goes.
struct CutFrameServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string cut_frame;
  End end = End::drop;
  int messages_first = SUBSCRIPTIONS;
  // Hung connections, kept open until the server stops; touched on the server thread only.
  std::vector<std::shared_ptr<websocket::stream<tcp::socket>>> held;
  std::atomic<std::size_t> upgraded{0};
  BackgroundThread thread;

  void accept_next() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) return;  // the acceptor was closed
      serve(std::move(socket));
      accept_next();
    });
  }

  void serve(tcp::socket socket) {
    auto ws = std::make_shared<websocket::stream<tcp::socket>>(std::move(socket));
    ws->async_accept([this, ws](const boost::system::error_code& ec) {
      if (ec) return;
      ++upgraded;
      read_subscriptions(ws, std::make_shared<beast::flat_buffer>(), 0);
    });
  }

  // The cut frame comes once the client has subscribed, where a data frame would come.
  void read_subscriptions(const std::shared_ptr<websocket::stream<tcp::socket>>& ws,
                          const std::shared_ptr<beast::flat_buffer>& buffer, int count) {
    if (count == messages_first) {
      write_cut_frame(ws);
      return;
    }
    ws->async_read(*buffer, [this, ws, buffer, count](const boost::system::error_code& ec, std::size_t) {
      if (ec) return;
      buffer->clear();
      read_subscriptions(ws, buffer, count + 1);
    });
  }

  void write_cut_frame(const std::shared_ptr<websocket::stream<tcp::socket>>& ws) {
    // The bytes go straight to the socket, past the WebSocket layer, which would only ever
    // write whole frames.
    asio::async_write(ws->next_layer(), asio::buffer(cut_frame),
                      [this, ws](const boost::system::error_code&, std::size_t) {
                        if (end == End::hang) {
                          held.push_back(ws);
                          return;
                        }
                        boost::system::error_code ignored;
                        ws->next_layer().shutdown(tcp::socket::shutdown_both, ignored);
                        ws->next_layer().close(ignored);
                      });
  }

  static constexpr int SUBSCRIPTIONS = 10;
};

namespace {

std::string cut_frame(std::size_t announced, std::size_t sent) {
  if (sent >= announced || announced > 0xFFFF)
    throw std::invalid_argument("CutFrameServer: sent < announced <= 65535");
  // FIN and the binary opcode, a 16-bit length, no mask (server frames are never masked).
  std::string frame;
  frame.push_back(static_cast<char>(0x82));
  frame.push_back(static_cast<char>(126));
  frame.push_back(static_cast<char>((announced >> 8) & 0xFF));
  frame.push_back(static_cast<char>(announced & 0xFF));
  frame.append(sent, static_cast<char>(0xA5));
  return frame;
}

}  // namespace

CutFrameServer::CutFrameServer(std::size_t announced, std::size_t sent)
    : CutFrameServer(cut_frame(announced, sent), End::drop) {}

CutFrameServer::CutFrameServer(std::string bytes, End end, int messages_first)
    : impl_(std::make_shared<Impl>()) {
  impl_->cut_frame = std::move(bytes);
  impl_->end = end;
  impl_->messages_first = messages_first;

  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_next();
  impl_->thread = BackgroundThread::start("CutFrameServer", [impl = impl_] { impl->io.run(); });
}

CutFrameServer::~CutFrameServer() {
  asio::post(impl_->io, [impl = impl_] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    impl->held.clear();
    impl->io.stop();
  });
  impl_->thread.wait_for(std::chrono::seconds(5));
}

std::uint16_t CutFrameServer::port() const {
  return impl_->port;
}

std::string CutFrameServer::url(std::string_view path) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::size_t CutFrameServer::connections() const {
  return impl_->upgraded.load();
}

}  // namespace quaymark::test
