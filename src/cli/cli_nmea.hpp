// The tool's NMEA 0183 output: the --nmea destination and the transport that prints every
// sentence it sent, tagged "nmea", beside the Expedition sentences.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_output.hpp"
#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/nmea/nmea_tcp_server.hpp"
#include "outputs/nmea/nmea_transport.hpp"
#include "outputs/nmea/nmea_udp.hpp"

namespace quaymark::cli {

// Where --nmea sends: "udp:HOST:PORT", "tcp:PORT" (every local address) or "tcp:ADDRESS:PORT".
struct NmeaTarget {
  enum class Kind { udp, tcp };
  Kind kind = Kind::udp;
  std::string host;  // the destination (UDP) or the local address listened on (TCP)
  int port = 0;
};

// The target `text` names, or the usage error's text.
std::optional<std::string> parse_nmea_target(std::string_view text, NmeaTarget& target);

// The tool's NMEA options, all checked; what --nmea-* left out keeps its default.
struct NmeaCommandOptions {
  NmeaTarget target;
  NmeaOptions sentences;
};

// Reads one of --nmea-talker, --nmea-name-length and --nmea-decimals into `options`, checked on
// its own (so the error names the option). Gives the usage error's text, or nothing.
std::optional<std::string> read_nmea_option(std::string_view option, const std::string& value,
                                            NmeaOptions& options);

// Whether `option` is one of the --nmea options.
bool is_nmea_option(std::string_view option);

// The UDP destination or TCP server of --nmea: every sentence that went out is printed on standard
// output as "[HH:MM:SS.mmm] nmea $…"; a send that failed prints nothing (the forwarder says why).
class PrintingNmea : public NmeaTransport {
 public:
  using LineCallback = std::function<void(const std::string&)>;

  // Opens the destination; `status` hears the transport's own news (a name that does not
  // resolve, clients that come and go). Throws std::runtime_error when it cannot be opened.
  PrintingNmea(const NmeaTarget& target, const ToolOutput& output, const LineCallback& status);
  ~PrintingNmea() override;
  PrintingNmea(const PrintingNmea&) = delete;
  PrintingNmea& operator=(const PrintingNmea&) = delete;

  SinkError send(std::string sentence) override;
  std::string description() const override;

  // As NmeaUdp::wait_resolved; a TCP server has nothing to resolve.
  bool wait_resolved(std::chrono::milliseconds limit) const;
  void close();

 private:
  ToolOutput output_;
  std::shared_ptr<NmeaUdp> udp_;
  std::shared_ptr<NmeaTcpServer> tcp_;
};

}  // namespace quaymark::cli
