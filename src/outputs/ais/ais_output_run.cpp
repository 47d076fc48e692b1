// The AIS output at work: in the window, the transport its settings make (the NMEA output's UDP
// and TCP transports, their texts naming AIS), kept while they stay the same (a TCP server would drop its
// clients for nothing); in the tool, one transport per --ais that prints every sentence it sent.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "outputs/ais/ais_output.hpp"
#include "outputs/nmea/nmea_tcp_server.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "outputs/output_checks.hpp"

namespace quaymark {

namespace {

// "AIS → 127.0.0.1:10110" or "AIS TCP :10110": what the output sends to.
std::string target_text(const AisOutputSettings& settings) {
  if (settings.tcp) return "AIS TCP :" + std::to_string(settings.port);
  std::string text = "AIS \u2192 " + settings.host + ":" + std::to_string(settings.port);
  if (settings.broadcast) text += " (broadcast)";
  return text;
}

std::string clients_text(std::size_t count) {
  if (count == 0) return "(no clients)";
  if (count == 1) return "(1 client)";
  std::string text = "(";
  text += std::to_string(count);
  return text + " clients)";
}

class AisRunner : public OutputRunner {
 public:
  explicit AisRunner(OutputHost host) : host_(std::move(host)), sink_(std::make_shared<AisSink>()) {}
  ~AisRunner() override { close(); }

  std::shared_ptr<MarkSink> sink() const override { return sink_; }
  OutputStatus status() const override { return status_; }
  // The heartbeat is when the marks that did not move are sent again.
  bool wants_heartbeat() const override { return wanted_.enabled; }

  bool apply(const boost::json::object& config) override {
    wanted_ = read_ais_settings(config);
    // An unchanged output keeps its transport: a TCP server would drop its clients for nothing.
    if (applied_ && *applied_ == wanted_) return false;
    close();
    applied_.reset();
    if (!wanted_.enabled) {
      applied_ = wanted_;
      show({});
      return false;
    }
    const AisOptions options = ais_options_from(wanted_);
    if (const auto error = ais_options_error(options)) {
      show({StatusTone::error, "AIS  \u2014 " + lowered_first(*error)});
      return false;
    }
    sink_->set_options(options);

    const std::uint64_t round = round_;
    std::shared_ptr<NmeaTransport> made;
    try {
      if (wanted_.tcp) {
        NmeaTcpOptions tcp;
        tcp.port = wanted_.port;
        tcp.label = "AIS";
        tcp_ = NmeaTcpServer::create(tcp, [this, round, host = host_](const std::string&) {
          host.post([this, round] { clients_changed(round); });
        });
        made = tcp_;
      } else {
        udp_ = NmeaUdp::create(
            wanted_.host, wanted_.port, wanted_.broadcast,
            [this, round, host = host_](const std::string& said) {
              host.say({StatusTone::error, said});
              host.post([this, round, said] { failed(round, said); });
            },
            "AIS");
        made = udp_;
      }
    } catch (const std::exception& e) {
      udp_.reset();
      tcp_.reset();
      failed(round, e.what());
      return false;
    }
    applied_ = wanted_;
    sink_->set_transport(made);
    if (tcp_) {
      clients_changed(round);
    } else {
      show({StatusTone::good, target_text(wanted_)});
    }
    return true;
  }

  void close() override {
    ++round_;  // reports still on their way from the old transport change nothing
    sink_->set_transport(nullptr);
    try {
      if (udp_) udp_->close();
      if (tcp_) tcp_->close();
    } catch (...) {
      // The new transport is set up whatever the old one did.
    }
    udp_.reset();
    tcp_.reset();
  }

 private:
  void failed(std::uint64_t round, const std::string& reason) {
    if (round != round_) return;  // a report of a transport that was replaced meanwhile
    show({StatusTone::error, target_text(wanted_) + "  \u2014 " + lowered_first(reason)});
  }

  void clients_changed(std::uint64_t round) {
    if (round != round_ || !tcp_ || !applied_) return;
    show({StatusTone::good, target_text(*applied_) + " " + clients_text(tcp_->client_count())});
  }

  void show(OutputStatus status) {
    status_ = std::move(status);
    if (host_.status_changed) host_.status_changed();
  }

  OutputHost host_;
  std::shared_ptr<AisSink> sink_;
  // The transport, of one kind or the other, and the settings it was made from.
  std::shared_ptr<NmeaUdp> udp_;
  std::shared_ptr<NmeaTcpServer> tcp_;
  AisOutputSettings wanted_;
  std::optional<AisOutputSettings> applied_;
  std::uint64_t round_ = 0;
  OutputStatus status_;
};

class AisToolRun : public ToolRun {
 public:
  AisToolRun(AisTarget target, const AisOptions& options, ToolHost host)
      : target_(std::move(target)), host_(std::move(host)), sink_(std::make_shared<AisSink>(options)) {}

  std::shared_ptr<MarkSink> sink() const override { return sink_; }

  std::optional<std::string> open() override {
    try {
      transport_ = std::make_shared<PrintingTransport>(target_, host_, "AIS", "ais");
    } catch (const std::exception& error) {
      return "Could not open the AIS output: " + std::string(error.what());
    }
    host_.status("AIS output: " + transport_->description() + ".");
    sink_->set_transport(transport_);
    return std::nullopt;
  }
  bool wait_ready(std::chrono::milliseconds limit) const override {
    return transport_ ? transport_->wait_resolved(limit) : true;
  }
  void close() override {
    sink_->set_transport(nullptr);
    if (transport_) transport_->close();
  }

 private:
  AisTarget target_;
  ToolHost host_;
  std::shared_ptr<AisSink> sink_;
  std::shared_ptr<PrintingTransport> transport_;
};

}  // namespace

std::unique_ptr<OutputRunner> ais_runner(OutputHost host) {
  return std::make_unique<AisRunner>(std::move(host));
}

std::unique_ptr<ToolRun> ais_tool_run(const AisTarget& target, const AisOptions& options,
                                      const ToolHost& host) {
  return std::make_unique<AisToolRun>(target, options, host);
}

}  // namespace quaymark
