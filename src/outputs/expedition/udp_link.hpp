// The socket behind ExpeditionUDP: sending, the resolver thread and the listener thread.
// Only the link's own sources include this.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/quiet_includes_end.hpp"

#include "outputs/expedition/udp_sender.hpp"
#include "platform/threads.hpp"

namespace quaymark {

struct ExpeditionUDP::Impl {
  using udp = boost::asio::ip::udp;

  // Opens (and binds) the socket and starts the threads the link needs; throws
  // ExpeditionLinkError as ExpeditionUDP::create documents.
  static std::shared_ptr<Impl> open(std::string host, int tx_port, std::optional<int> rx_port,
                                    LineCallback on_tx, LineCallback on_rx);

  // Sends one framed sentence and reports `shown` to on_tx; false only when closed.
  bool send_datagram(const std::string& framed, const std::string& shown);
  // Sends `sentence` followed by CR LF, showing it without them.
  bool send_sentence(const std::string& sentence) { return send_datagram(sentence + "\r\n", sentence); }
  void close();

  std::string host;
  int tx_port = 0;
  std::optional<int> rx_port;
  LineCallback on_tx;
  LineCallback on_rx;

  boost::asio::io_context io;  // driven only by the listener thread
  udp::socket socket{io};
  // Senders hold it shared while they use the socket; closing holds it exclusively, so the
  // handle is never released (and its number reused) under a sender.
  std::shared_mutex socket_mutex;
  std::atomic<bool> closed{false};
  std::atomic<bool> running{false};

  // The destination and the addresses replies are taken from; empty until the host is known.
  mutable std::mutex destination_mutex;
  std::condition_variable destination_cv;
  std::optional<udp::endpoint> destination;
  std::vector<boost::asio::ip::address_v4> peer_addresses;

  // Whether the listener thread still runs its io_context (then it is the one that closes).
  std::mutex listener_mutex;
  bool listener_active = false;
  BackgroundThread listener;

  std::mutex released_mutex;
  std::condition_variable released_cv;
  bool socket_released = false;

  std::vector<char> receive_buffer;
  udp::endpoint sender;
  std::unique_ptr<boost::asio::steady_timer> check_timer;

  void set_destination(const std::vector<udp::endpoint>& endpoints);
  std::optional<udp::endpoint> current_destination() const;
  bool is_peer(const boost::asio::ip::address& address) const;
  static void resolve_in_background(const std::shared_ptr<Impl>& self);
  void close_socket();

  // --- listener thread ---
  void listen();
  void stop_listening();
  void arm_check();
  void start_receive();
  void on_datagram(const boost::system::error_code& ec, std::size_t length);
};

}  // namespace quaymark
