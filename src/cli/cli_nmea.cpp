/*
 * Turns the --nmea options into checked settings and runs the UDP or TCP transport they select.
 * parse_nmea_target fills the target that PrintingNmea opens, and read_nmea_option fills the
 * sentence settings one option at a time; both return an error text, or nothing on success. A
 * sentence goes to the transport first and is printed only when that reports no error.
 */
#include "cli/cli_nmea.hpp"

#include <charconv>
#include <stdexcept>

#include "cli/cli_common.hpp"

namespace quaymark::cli {

namespace {

constexpr const char* TARGET_FORMS = "--nmea must be udp:HOST:PORT, tcp:PORT or tcp:ADDRESS:PORT";

// from_chars takes a leading minus but no plus sign or space. The end check refuses trailing text:
// "12x" stops at the x and gives nothing, as do empty text and overflow.
std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> parse_nmea_target(std::string_view text, NmeaTarget& target) {
  std::string_view rest;
  if (text.rfind("udp:", 0) == 0) {
    target.kind = NmeaTarget::Kind::udp;
  } else if (text.rfind("tcp:", 0) == 0) {
    target.kind = NmeaTarget::Kind::tcp;
  } else {
    return std::string(TARGET_FORMS);
  }
  rest = text.substr(4);
  // The port follows the last colon, so that an IPv6 host keeps its own (and is refused by the
  // UDP output, which sends over IPv4 only).
  const std::size_t colon = rest.rfind(':');
  std::string_view host;
  std::string_view port = rest;
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.empty()) return std::string(TARGET_FORMS);
  } else if (target.kind == NmeaTarget::Kind::udp) {
    return std::string(TARGET_FORMS);
  } else {
    // "tcp:10110" has no colon after the prefix, so all of the rest is the port and the host
    // becomes the IPv4 wildcard.
    host = "0.0.0.0";
  }
  // Digits only, so "-5" gets the message on forms; digits too large for an int pass here and get
  // the range message below.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(TARGET_FORMS);
  }
  const auto number = parse_int(port);
  if (!number || *number < 1 || *number > 65535) return "--nmea PORT must be a port number from 1 to 65535";
  // Host and port change only once every check has passed; kind may already have changed when an
  // error is returned.
  target.host = std::string(host);
  target.port = *number;
  return std::nullopt;
}

bool is_nmea_option(std::string_view option) {
  return option == "--nmea" || option == "--nmea-talker" || option == "--nmea-name-length" ||
         option == "--nmea-decimals";
}

std::optional<std::string> read_nmea_option(std::string_view option, const std::string& value,
                                            NmeaOptions& options) {
  // Each option is checked against the defaults of the others, so its error is its own.
  NmeaOptions alone;
  const std::string name(option);
  if (option == "--nmea-talker") {
    alone.format.talker = value;
    if (auto error = nmea_options_error(alone)) return name + ": " + *error;
    options.format.talker = value;
    return std::nullopt;
  }
  const auto number = parse_int(value);
  if (option == "--nmea-name-length") {
    const std::string range =
        std::to_string(nmea::MIN_NAME_LENGTH) + " to " + std::to_string(nmea::MAX_NAME_LENGTH);
    // A negative must stop here: cast to size_t, -1 would become a huge length.
    if (!number || *number < 0) return name + " must be a number from " + range;
    alone.name_length = static_cast<std::size_t>(*number);
    if (auto error = nmea_options_error(alone)) return name + ": " + *error;
    options.name_length = alone.name_length;
    return std::nullopt;
  }
  // Whatever is neither talker nor name length is read as decimals, so callers filter with
  // is_nmea_option first.
  const std::string range = std::to_string(nmea::MIN_DECIMALS) + " to " + std::to_string(nmea::MAX_DECIMALS);
  if (!number) return name + " must be a number from " + range;
  alone.format.decimals = *number;
  if (auto error = nmea_options_error(alone)) return name + ": " + *error;
  options.format.decimals = *number;
  return std::nullopt;
}

PrintingNmea::PrintingNmea(const NmeaTarget& target, const ToolOutput& output, const LineCallback& status)
    : output_(output) {
  // Only one of the two pointers is filled; send and description take an empty udp_ to mean TCP.
  if (target.kind == NmeaTarget::Kind::udp) {
    udp_ = NmeaUdp::create(target.host, target.port, false, status);
  } else {
    NmeaTcpOptions options;
    options.address = target.host;
    options.port = target.port;
    tcp_ = NmeaTcpServer::create(options, status);
  }
}

PrintingNmea::~PrintingNmea() {
  close();
}

SinkError PrintingNmea::send(std::string sentence) {
  // Built before the send, which moves the sentence away, so the stamp precedes the sending.
  std::string line = time_stamp() + "nmea " + sentence;
  SinkError error = udp_ ? udp_->send(std::move(sentence)) : tcp_->send(std::move(sentence));
  if (error) return error;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  output_.out_line(line);
  return std::nullopt;
}

std::string PrintingNmea::description() const {
  return udp_ ? udp_->description() : tcp_->description();
}

bool PrintingNmea::wait_resolved(std::chrono::milliseconds limit) const {
  return udp_ ? udp_->wait_resolved(limit) : true;
}

// The pointers stay set, so the destructor closes the transport again after an explicit close.
void PrintingNmea::close() {
  if (udp_) udp_->close();
  if (tcp_) tcp_->close();
}

}  // namespace quaymark::cli
