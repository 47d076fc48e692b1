// NmeaUdp: the NMEA output's sentences as UDP datagrams to one host and port.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "outputs/nmea/nmea_transport.hpp"

namespace quaymark {

class NmeaUdp : public NmeaTransport {
 public:
  using LineCallback = std::function<void(const std::string&)>;

  // Returns at once: a host name is resolved on the thread "NmeaUDP-DNS" (retried every 5 s while
  // it fails, told once per new reason through `on_error`); sends fail until it has resolved.
  // `broadcast` lets the socket send to a broadcast address; without it the system refuses one.
  // Throws std::runtime_error when no UDP socket can be opened. `label` names the output in its
  // texts and thread ("NMEA UDP: …", "NmeaUDP-DNS"; another output that sends these sentences
  // names itself).
  static std::shared_ptr<NmeaUdp> create(std::string host, int port, bool broadcast = false,
                                         LineCallback on_error = {}, std::string label = "NMEA");
  ~NmeaUdp() override;
  NmeaUdp(const NmeaUdp&) = delete;
  NmeaUdp& operator=(const NmeaUdp&) = delete;

  // One datagram per sentence. Fails, with the reason, while the name resolves or after it did
  // not, when the port is no port number, after close, or when the system refused the datagram.
  SinkError send(std::string sentence) override;
  std::string description() const override;

  // Waits until the host name has resolved or failed (or the link closed), at most `limit`.
  bool wait_resolved(std::chrono::milliseconds limit) const;
  void close();  // idempotent; safe while other threads send

  struct Impl;

 private:
  explicit NmeaUdp(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quaymark
