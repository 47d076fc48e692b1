// A client of a TCP server under test, on a socket of the test's own, that reads on a named thread
// until the connection ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/quiet_includes_end.hpp"

#include "platform/threads.hpp"
#include "support/wait.hpp"

namespace quaymark::test {

class TcpReader {
 public:
  // Connects to 127.0.0.1:`port`, trying again until the server listens (see connected()). A
  // `small_buffer` client takes little before it stops reading, so the server notices it soon.
  explicit TcpReader(unsigned short port, bool small_buffer = false) : state_(std::make_shared<State>()) {
    using boost::asio::ip::tcp;
    connected_ = wait_until([&] {
      boost::system::error_code ec;
      state_->socket.close(ec);
      state_->socket.open(tcp::v4(), ec);
      if (small_buffer) state_->socket.set_option(boost::asio::socket_base::receive_buffer_size(4096), ec);
      state_->socket.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port), ec);
      return !ec;
    });
  }
  ~TcpReader() {
    boost::system::error_code ec;
    state_->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    // The reader keeps the state alive; it ends once the shut-down socket reads nothing more.
    reader_.wait_for(WAIT);
  }
  TcpReader(const TcpReader&) = delete;
  TcpReader& operator=(const TcpReader&) = delete;

  bool connected() const { return connected_; }

  void read_in_background() {
    reader_ = BackgroundThread::start("TestTcpReader", [state = state_] {
      char buffer[4096];
      for (;;) {
        boost::system::error_code ec;
        const std::size_t n = state->socket.read_some(boost::asio::buffer(buffer), ec);
        if (ec) break;
        std::lock_guard lock(state->mutex);
        state->received.append(buffer, n);
      }
      state->ended = true;
    });
  }

  // What arrived so far.
  std::string text() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
  }
  // The server ended the connection (after everything it sent was read).
  bool ended() const { return state_->ended; }

 private:
  struct State {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket{io};
    std::mutex mutex;
    std::string received;
    std::atomic<bool> ended{false};
  };
  std::shared_ptr<State> state_;
  bool connected_ = false;
  BackgroundThread reader_;
};

}  // namespace quaymark::test
