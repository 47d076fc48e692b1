// The socket behind ExpeditionUDP: sending (or holding until the name resolves), the resolver
// thread and the listener thread.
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

#include "outputs/expedition/held_sentences.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "platform/threads.hpp"

namespace quaymark {

struct ExpeditionUDP::Impl {
  using udp = boost::asio::ip::udp;

  // Opens (and binds) the socket and starts the threads the link needs; throws
  // ExpeditionLinkError as ExpeditionUDP::create documents.
  static std::shared_ptr<Impl> open(std::string host, int tx_port, std::optional<int> rx_port,
                                    LineCallback on_tx, LineCallback on_rx, StatusCallback on_status);

  // Sends (or holds) one framed sentence; on_tx shows `shown` once it went out.
  SendResult send_datagram(const std::string& framed, const std::string& shown);
  // Sends `sentence` followed by CR LF, showing it without them.
  SendResult send_sentence(const std::string& sentence) { return send_datagram(sentence + "\r\n", sentence); }
  void close();

  std::string host;
  int tx_port = 0;
  std::optional<int> rx_port;
  LineCallback on_tx;
  LineCallback on_rx;
  StatusCallback on_status;

  boost::asio::io_context io;  // driven only by the listener thread
  udp::socket socket{io};
  // Senders hold it shared while they use the socket; closing holds it exclusively, so the
  // handle is never released (and its number reused) under a sender.
  std::shared_mutex socket_mutex;
  std::atomic<bool> closed{false};
  std::atomic<bool> running{false};

  // Where sends go. `resolving` holds them (also while the held ones go out, so none is
  // overtaken); `failed` fails them with `route_failure`.
  enum class Route { resolving, ready, failed };
  mutable std::mutex route_mutex;
  std::condition_variable route_cv;
  Route route = Route::resolving;
  std::string route_failure;
  std::optional<udp::endpoint> destination;
  std::vector<boost::asio::ip::address> host_addresses;
  expedition::HeldSentences held;

  void fail_route(std::string reason);
  // Sends `framed` to `target` now; false result when the socket refused it or the link closed.
  SendResult transmit(const std::string& framed, const std::string& shown, const udp::endpoint& target);
  // The name resolved: the held sentences go out in order, then sends go straight out.
  void resolved(const std::vector<udp::endpoint>& endpoints);
  static void resolve_in_background(const std::shared_ptr<Impl>& self);
  // Tells on_status; a failing callback costs only that report (it runs on the link's threads).
  void report(StatusTone tone, const std::string& text) noexcept;
  void report_not_sent(std::size_t count, const std::string& reason) noexcept;
  void close_socket();

  // Whether the listener thread still runs its io_context (then it is the one that closes).
  std::mutex listener_mutex;
  bool listener_active = false;
  BackgroundThread listener;

  std::mutex released_mutex;
  std::condition_variable released_cv;
  bool socket_released = false;

  std::vector<char> receive_buffer;
  udp::endpoint sender;
  // This machine's addresses, read again at most every few seconds (a local host's replies).
  std::vector<boost::asio::ip::address> local_addresses;
  std::optional<std::chrono::steady_clock::time_point> local_addresses_read;
  std::unique_ptr<boost::asio::steady_timer> check_timer;

  // --- listener thread ---
  void listen();
  void stop_listening();
  void arm_check();
  void start_receive();
  void on_datagram(const boost::system::error_code& ec, std::size_t length);
  bool reply_counts(const boost::asio::ip::address& from);
};

}  // namespace quaymark
