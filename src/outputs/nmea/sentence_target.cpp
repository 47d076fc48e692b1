#include "outputs/nmea/sentence_target.hpp"

#include <charconv>
#include <utility>

namespace quaymark {

std::optional<std::string> parse_sentence_target(std::string_view text, std::string_view option,
                                                 SentenceTarget& target) {
  const std::string forms = std::string(option) + " must be udp:HOST:PORT, tcp:PORT or tcp:ADDRESS:PORT";
  if (text.rfind("udp:", 0) == 0) {
    target.kind = SentenceTarget::Kind::udp;
  } else if (text.rfind("tcp:", 0) == 0) {
    target.kind = SentenceTarget::Kind::tcp;
  } else {
    return forms;
  }
  const std::string_view rest = text.substr(4);
  // The port follows the last colon, so that an IPv6 host keeps its own (and is refused by the
  // UDP transport, which sends over IPv4 only).
  const std::size_t colon = rest.rfind(':');
  std::string_view host;
  std::string_view port = rest;
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.empty()) return forms;
  } else if (target.kind == SentenceTarget::Kind::udp) {
    return forms;
  } else {
    host = "0.0.0.0";
  }
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return forms;
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
    return std::string(option) + " PORT must be a port number from 1 to 65535";
  target.host = std::string(host);
  target.port = number;
  return std::nullopt;
}

PrintingTransport::PrintingTransport(const SentenceTarget& target, ToolHost host, std::string label,
                                     std::string tag)
    : host_(std::move(host)), tag_(std::move(tag)) {
  if (target.kind == SentenceTarget::Kind::udp) {
    udp_ = NmeaUdp::create(target.host, target.port, false, host_.status, label);
  } else {
    NmeaTcpOptions options;
    options.address = target.host;
    options.port = target.port;
    options.label = std::move(label);
    tcp_ = NmeaTcpServer::create(options, host_.status);
  }
}

PrintingTransport::~PrintingTransport() {
  close();
}

SinkError PrintingTransport::send(std::string sentence) {
  std::string line = tag_ + " " + sentence;
  SinkError error = udp_ ? udp_->send(std::move(sentence)) : tcp_->send(std::move(sentence));
  if (error) return error;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  host_.print(line);
  return std::nullopt;
}

void PrintingTransport::set_course(std::vector<std::string> sentences) {
  if (tcp_) tcp_->set_course(std::move(sentences));
}

std::string PrintingTransport::description() const {
  return udp_ ? udp_->description() : tcp_->description();
}

bool PrintingTransport::wait_resolved(std::chrono::milliseconds limit) const {
  return udp_ ? udp_->wait_resolved(limit) : true;
}

void PrintingTransport::close() {
  if (udp_) udp_->close();
  if (tcp_) tcp_->close();
}

}  // namespace quaymark
