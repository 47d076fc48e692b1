#include "outputs/expedition/expedition_output.hpp"

#include <cstdint>
#include <exception>
#include <utility>

#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "outputs/output_checks.hpp"
#include "settings/settings_json.hpp"

namespace quaymark {

namespace {

namespace json = boost::json;

constexpr const char* DEFAULT_HOST = "127.0.0.1";
constexpr const char* DEFAULT_TX_PORT = "10110";
constexpr const char* UDP_OFF_TEXT = "UDP not configured \u2013 open Settings to connect to Expedition.";

const json::object* udp_member(const json::object& config) {
  const json::value* udp = config.if_contains("udp");
  return udp != nullptr ? udp->if_object() : nullptr;
}

std::string port_refusal(const std::string& typed) {
  return quoted_as_typed(typed) + " is not a valid UDP port (1\u201365535).";
}

// "UDP → host:port", what the link sends to.
std::string target_text(const UdpLinkSettings& settings) {
  return "UDP \u2192 " + settings.host + ":" + std::to_string(settings.tx_port);
}

// The link at work: made anew at every apply, so that a link saved again starts afresh.
class ExpeditionRunner : public OutputRunner {
 public:
  explicit ExpeditionRunner(OutputHost host)
      : host_(std::move(host)), sink_(std::make_shared<ExpeditionSink>()) {}
  ~ExpeditionRunner() override { close(); }

  std::shared_ptr<MarkSink> sink() const override { return sink_; }
  OutputStatus status() const override { return status_; }
  bool wants_heartbeat() const override { return settings_.enabled; }

  bool apply(const json::object& config) override {
    close();
    settings_ = read_udp_settings(config);
    if (!settings_.enabled) {
      show({StatusTone::problem, UDP_OFF_TEXT});
      return false;
    }
    OutputStatus made{StatusTone::good, target_text(settings_)};
    if (settings_.rx_port) made.text += "  RX:" + std::to_string(*settings_.rx_port);
    const auto failed = [&](const std::string& reason) {
      made = {StatusTone::problem, target_text(settings_) + "  \u2014 " + reason};
    };
    std::shared_ptr<ExpeditionUDP> link;
    try {
      link = open(settings_.rx_port);
    } catch (const ExpeditionLinkError& e) {
      // Sending does not need the receive port: keep sending, and say why nothing is heard.
      failed(lowered_first(e.what()));
      try {
        link = open(std::nullopt);
      } catch (const std::exception&) {
        link = nullptr;
      }
    } catch (const std::exception& e) {
      failed(e.what());
    }
    sink_->set_link(link);
    show(made);
    return link != nullptr;
  }

  void close() override {
    ++round_;  // reports still on their way from the old link change nothing
    if (auto link = sink_->link()) link->close();
    sink_->set_link(nullptr);
  }

 private:
  std::shared_ptr<ExpeditionUDP> open(std::optional<int> rx_port) {
    const std::uint64_t round = round_;
    // A name that does not resolve turns the link's status red; sentences held for it and then
    // not sent are said on the status line only.
    auto on_status = [this, round, host = host_](const OutputStatus& told) {
      host.say(told);
      if (told.tone != StatusTone::error) return;
      host.post([this, round, reason = told.text] { link_failed(round, reason); });
    };
    return ExpeditionUDP::create(settings_.host, settings_.tx_port, rx_port, host_.sent, host_.received,
                                 std::move(on_status));
  }

  void link_failed(std::uint64_t round, const std::string& reason) {
    if (round != round_) return;  // a report of a link that was replaced meanwhile
    show({StatusTone::error, target_text(settings_) + "  \u2014 " + lowered_first(reason)});
  }

  void show(OutputStatus status) {
    status_ = std::move(status);
    if (host_.status_changed) host_.status_changed();
  }

  OutputHost host_;
  std::shared_ptr<ExpeditionSink> sink_;
  UdpLinkSettings settings_;
  OutputStatus status_;
  std::uint64_t round_ = 0;
};

SettingsSection link_section() {
  using Kind = SettingsField::Kind;
  using Place = SettingsField::Place;
  SettingsSection section;
  section.title = "Expedition UDP Connection";
  section.note =
      "Configure the UDP port that Expedition is set to receive on\n"
      "(Expedition \u2192 Instruments \u2192 Network \u2192 UDP receive port).";
  section.enable = settings_field("enabled", Kind::check, "Enable UDP (marks)");
  SettingsField rx = settings_field("rx_port", Kind::entry, "UDP Port (RX):", Place::row, 100);
  rx.placeholder = "optional";
  section.fields = {
      settings_field("host", Kind::entry, "IP Address:"),
      settings_field("tx_port", Kind::entry, "UDP Port (TX):", Place::row, 100), rx,
      settings_field("rx_note", Kind::note,
                     "RX port is the port QUAYMARK listens on for ACKs from Expedition.", Place::row, 260)};
  return section;
}

class ExpeditionOutput : public OutputKind {
 public:
  std::string_view name() const override { return "udp"; }
  const SettingsSection& section() const override { return section_; }

  SettingsForm form(const json::object& config) const override {
    const json::object* udp = udp_member(config);
    SettingsForm form{
        {"enabled", "false"}, {"host", DEFAULT_HOST}, {"tx_port", DEFAULT_TX_PORT}, {"rx_port", ""}};
    if (udp != nullptr) {
      if (const auto* v = udp->if_contains("enabled"); v != nullptr && v->is_bool())
        form["enabled"] = v->get_bool() ? "true" : "false";
      if (const auto text = settings_text(*udp, "host")) form["host"] = *text;
    }
    if (const auto n = stored_whole_number(udp, "tx_port")) form["tx_port"] = std::to_string(*n);
    // 0 is how the file says "no RX port"; the entry then stays empty and shows its placeholder.
    if (const auto n = stored_whole_number(udp, "rx_port"); n && *n != 0)
      form["rx_port"] = std::to_string(*n);
    return form;
  }

  std::optional<FieldError> check(const SettingsForm& form) const override {
    const std::string host = host_of(form);
    if (const auto problem = host_problem(host))
      return FieldError{"host", "Invalid Host", host_refusal(host, *problem)};
    const std::string& tx = form.at("tx_port");
    if (!parse_port_text(tx)) return FieldError{"tx_port", "Invalid Port", port_refusal(tx)};
    const std::string& rx = form.at("rx_port");
    if (!rx.empty() && !parse_port_text(rx)) return FieldError{"rx_port", "Invalid Port", port_refusal(rx)};
    return std::nullopt;
  }

  void store(const SettingsForm& form, json::object& config) const override {
    // Assigning to an existing member keeps its place; a `udp` of another kind becomes an object.
    json::object& udp = settings_member(config, "udp");
    udp["enabled"] = form.at("enabled") == "true";
    udp["host"] = host_of(form);
    udp["tx_port"] = static_cast<std::int64_t>(parse_port_text(form.at("tx_port")).value_or(0));
    udp["rx_port"] = static_cast<std::int64_t>(parse_port_text(form.at("rx_port")).value_or(0));
  }

  std::unique_ptr<OutputRunner> runner(OutputHost host) const override {
    return std::make_unique<ExpeditionRunner>(std::move(host));
  }

 private:
  // An empty host means the default, as in the file.
  static std::string host_of(const SettingsForm& form) {
    const std::string& host = form.at("host");
    return host.empty() ? std::string(DEFAULT_HOST) : host;
  }

  SettingsSection section_ = link_section();
};

}  // namespace

UdpLinkSettings read_udp_settings(const json::object& config) {
  UdpLinkSettings settings;
  const json::object* udp = udp_member(config);
  if (udp == nullptr) return settings;
  const json::value* enabled = udp->if_contains("enabled");
  settings.enabled = enabled != nullptr && enabled->is_bool() && enabled->get_bool();
  if (auto host = settings_text(*udp, "host"); host && !host->empty()) settings.host = *host;
  settings.tx_port = settings_whole_number(udp->if_contains("tx_port")).value_or(10110);
  if (auto rx = settings_whole_number(udp->if_contains("rx_port")); rx && *rx != 0) settings.rx_port = rx;
  return settings;
}

std::unique_ptr<OutputKind> expedition_output() {
  return std::make_unique<ExpeditionOutput>();
}

}  // namespace quaymark
