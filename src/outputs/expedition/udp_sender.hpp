// ExpeditionUDP: the link to the Expedition navigation program (sentences over UDP, replies back).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/output_status.hpp"

namespace quaymark {

// The receive port could not be bound (or the socket not created); what() names port and cause.
class ExpeditionLinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ExpeditionUDP {
 public:
  using LineCallback = std::function<void(const std::string&)>;
  using StatusCallback = std::function<void(const OutputStatus&)>;

  // What became of one send. True when the sentence went out, or waits for the host name.
  struct SendResult {
    enum class Outcome { sent, held, failed };
    Outcome outcome = Outcome::sent;
    std::string reason;  // for a failed send, worded to follow "UDP error sending …: "
    explicit operator bool() const { return outcome != Outcome::failed; }
  };

  // Creates the socket; binds `rx_port` and starts the listener "ExpeditionUDP-RX" when it is
  // given and not 0. Returns at once: a host name is resolved on the link's own thread
  // ("ExpeditionUDP-DNS", retried every 5 s while it fails). Replies count only from the host's
  // addresses, or from any address of this machine when the host is a loopback address. Throws
  // ExpeditionLinkError when the receive port cannot be bound or is not a port number.
  // `on_status` hears what went wrong away from the caller: the name that did not resolve (an
  // error: the link itself fails), and sentences that were held for it and then not sent (a
  // problem).
  static std::shared_ptr<ExpeditionUDP> create(std::string host = "127.0.0.1", int tx_port = 10110,
                                               std::optional<int> rx_port = std::nullopt,
                                               LineCallback on_tx = {}, LineCallback on_rx = {},
                                               StatusCallback on_status = {});
  // The same for a caller that only prints the texts.
  static std::shared_ptr<ExpeditionUDP> create(std::string host, int tx_port, std::optional<int> rx_port,
                                               LineCallback on_tx, LineCallback on_rx, LineCallback on_error);
  ~ExpeditionUDP();
  ExpeditionUDP(const ExpeditionUDP&) = delete;
  ExpeditionUDP& operator=(const ExpeditionUDP&) = delete;

  // Each send is one datagram, and on_tx shows it once it went out (never a send that failed).
  // While the host name is being resolved, up to 64 sentences are held and go out in order once
  // it resolves; if it does not, on_status says how many were not sent. A send fails, with the
  // reason, when the link is closed, the name did not resolve, too many wait, the destination is
  // no IPv4 address and port, or the system refused the datagram.
  SendResult send_mark(long long mark_id, std::string_view name, double lat, double lon,
                       std::string_view flag = "M");
  SendResult send_create_course(std::string_view name);
  SendResult send_heartbeat();

  // Stops the listener and closes the socket; safe while other threads send. Idempotent. Waits
  // at most a moment for the listener to release the socket, never for its thread to end.
  void close();
  // Waits until the host name has resolved or failed (or the link closed), at most `limit`: for a
  // caller that would rather wait than have its first sends held. False when the time ran out.
  bool wait_resolved(std::chrono::milliseconds limit) const;
  bool is_closed() const;
  // True while the listener "ExpeditionUDP-RX" runs (false for a sending-only link, after close,
  // and after the listener ended on a receive failure).
  bool is_listening() const;

  const std::string& host() const;
  int tx_port() const;
  std::optional<int> rx_port() const;

  // "#" followed by the payload in, two upper-case hexadecimal digits out.
  static std::string _checksum(std::string_view text);
  // Commas, blanks and line breaks to "_", letters outside ASCII transliterated to ASCII (other
  // characters and invalid UTF-8 to "?"), then cut to 32 characters.
  static std::string sanitize_name(std::string_view name);
  // The sentences exactly as sent, without the trailing CR LF.
  static std::string mark_sentence(long long mark_id, std::string_view name, double lat, double lon,
                                   std::string_view flag = "M");
  static std::string create_course_sentence(std::string_view name);
  // Splits one received datagram into trimmed, non-empty lines (bytes above 127 become U+FFFD).
  static std::vector<std::string> split_lines(std::string_view datagram);

  struct Impl;

 private:
  explicit ExpeditionUDP(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quaymark
