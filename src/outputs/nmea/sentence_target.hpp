// Where the tool sends an output's NMEA 0183 sentences (the NMEA output's, the AIS output's): a
// UDP destination or a local TCP server, as one command-line value names it, and the transport
// that prints every sentence it sent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/nmea/nmea_tcp_server.hpp"
#include "outputs/nmea/nmea_transport.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "outputs/output_kind.hpp"

namespace quaymark {

struct SentenceTarget {
  enum class Kind { udp, tcp };
  Kind kind = Kind::udp;
  std::string host;  // the destination (UDP) or the local address listened on (TCP)
  int port = 0;
};

// The target `text` ("udp:HOST:PORT", "tcp:PORT", "tcp:ADDRESS:PORT") names, or the usage error's
// text, which names `option` ("--nmea").
std::optional<std::string> parse_sentence_target(std::string_view text, std::string_view option,
                                                 SentenceTarget& target);

// The UDP destination or TCP server of one target: every sentence that went out is printed as
// "<tag> $…"; a send that failed prints nothing (the forwarder says why). `label` names the output
// in the transport's texts ("NMEA", "AIS"). Throws std::runtime_error as the transports do.
class PrintingTransport : public NmeaTransport {
 public:
  PrintingTransport(const SentenceTarget& target, ToolHost host, std::string label, std::string tag);
  ~PrintingTransport() override;
  PrintingTransport(const PrintingTransport&) = delete;
  PrintingTransport& operator=(const PrintingTransport&) = delete;

  SinkError send(std::string sentence) override;
  void set_course(std::vector<std::string> sentences) override;
  std::string description() const override;

  bool wait_resolved(std::chrono::milliseconds limit) const;
  void close();

 private:
  ToolHost host_;
  std::string tag_;
  std::shared_ptr<NmeaUdp> udp_;
  std::shared_ptr<NmeaTcpServer> tcp_;
};

}  // namespace quaymark
