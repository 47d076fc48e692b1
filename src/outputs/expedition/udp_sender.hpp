// ExpeditionUDP: the link to the Expedition navigation program (sentences over UDP, replies back).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark {

// The receive port could not be bound (or the socket not created); what() names port and cause.
class ExpeditionLinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ExpeditionUDP {
 public:
  using LineCallback = std::function<void(const std::string&)>;

  // Creates the socket; binds `rx_port` and starts the listener "ExpeditionUDP-RX" when it is
  // given and not 0. A host name is resolved away from the caller's thread ("ExpeditionUDP-DNS",
  // retried every 5 s); until then sends are failed sends. Replies count only from the host's
  // addresses (any loopback address for a loopback host). Throws ExpeditionLinkError when the
  // receive port cannot be bound or is not a port number.
  static std::shared_ptr<ExpeditionUDP> create(std::string host = "127.0.0.1", int tx_port = 10110,
                                               std::optional<int> rx_port = std::nullopt,
                                               LineCallback on_tx = {}, LineCallback on_rx = {});
  ~ExpeditionUDP();
  ExpeditionUDP(const ExpeditionUDP&) = delete;
  ExpeditionUDP& operator=(const ExpeditionUDP&) = delete;

  // Each send is one datagram; socket failures are swallowed (best effort) and on_tx is called
  // after every attempt. The result is false only when the link is closed (nothing could go out).
  bool send_mark(long long mark_id, std::string_view name, double lat, double lon,
                 std::string_view flag = "M");
  bool send_create_course(std::string_view name);
  bool send_heartbeat();

  // Stops the listener and closes the socket; safe while other threads send. Idempotent. Waits
  // at most a moment for the listener to release the socket, never for its thread to end.
  void close();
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
