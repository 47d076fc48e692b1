// The window's Expedition link: the settings applied, the EXP indicator that follows the
// forwarder's heartbeat, and the console of the sentences sent and received.
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/settings_json.hpp"
#include "outputs/expedition/udp_sender.hpp"

namespace quaymark {

namespace {

const QString UDP_OFF_TEXT =
    QStringLiteral("UDP not configured \u2013 open Settings to connect to Expedition.");
const QString EXP_ON = QStringLiteral("\u25CF EXP");
const QString EXP_OFF = QStringLiteral("\u25CB EXP");
// How the link begins its report of a host name that does not resolve.
constexpr std::string_view RESOLVE_FAILED = "Cannot resolve host ";

// The Expedition link that the settings ask for, with the bottom bar's text and colour for it.
struct ExpeditionLinkChoice {
  std::shared_ptr<ExpeditionUDP> link;  // null when not even a sending socket could be made
  QString status;
  TextTone tone = TextTone::good;
};

ExpeditionLinkChoice open_expedition_link(const UdpLinkSettings& settings,
                                          const std::shared_ptr<WindowShared>& shared) {
  auto on_tx = [shared](const std::string& line) { relay_console(shared, ConsoleTag::tx, line); };
  auto on_rx = [shared](const std::string& line) { relay_rx(shared, line); };
  // A name that does not resolve, and sentences held for it and then not sent, are said plainly.
  auto on_error = [shared](const std::string& line) {
    relay_problem(shared, line);
    if (line.rfind(RESOLVE_FAILED, 0) == 0) {
      shared->post([reason = QString::fromStdString(line)](QuaymarkLiteApp& w) { w._udp_failed(reason); });
    }
  };
  const QString host = QString::fromStdString(settings.host);
  ExpeditionLinkChoice made{nullptr, QStringLiteral("UDP \u2192 %1:%2").arg(host).arg(settings.tx_port),
                            TextTone::good};
  if (settings.rx_port) made.status += QStringLiteral("  RX:%1").arg(*settings.rx_port);
  const auto failed = [&](const QString& reason) {
    made.status = QStringLiteral("UDP \u2192 %1:%2  \u2014 %3").arg(host).arg(settings.tx_port).arg(reason);
    made.tone = TextTone::problem;
  };
  try {
    made.link =
        ExpeditionUDP::create(settings.host, settings.tx_port, settings.rx_port, on_tx, on_rx, on_error);
  } catch (const ExpeditionLinkError& e) {
    // Sending does not need the receive port: keep sending, and say why nothing is heard.
    QString reason = QString::fromStdString(e.what());
    if (!reason.isEmpty()) reason[0] = reason[0].toLower();
    failed(reason);
    try {
      made.link =
          ExpeditionUDP::create(settings.host, settings.tx_port, std::nullopt, on_tx, on_rx, on_error);
    } catch (const std::exception&) {
      made.link = nullptr;
    }
  } catch (const std::exception& e) {
    failed(QString::fromStdString(e.what()));
  }
  return made;
}

}  // namespace

void QuaymarkLiteApp::_apply_udp_config() {
  if (auto old = _expedition->link()) old->close();
  _cancel_heartbeat();
  const UdpLinkSettings settings = read_udp_settings(_config);
  if (!settings.enabled) {
    _expedition->set_link(nullptr);
    set_udp_status(UDP_OFF_TEXT, TextTone::problem);
    return;
  }
  const ExpeditionLinkChoice made = open_expedition_link(settings, _shared);
  _expedition->set_link(made.link);
  set_udp_status(made.status, made.tone);
  _heartbeat_on = true;
  _forwarder.start_heartbeat();
  // A link set up after the load has not heard the course; it should not wait for the next Load.
  if (made.link && race_loaded()) _forwarder.push_course();
}

void QuaymarkLiteApp::_udp_failed(const QString& reason) {
  const UdpLinkSettings settings = read_udp_settings(_config);
  if (!settings.enabled) return;  // a report of a link that was replaced meanwhile
  QString lowered = reason;
  if (!lowered.isEmpty()) lowered[0] = lowered[0].toLower();
  set_udp_status(QStringLiteral("UDP \u2192 %1:%2  \u2014 %3")
                     .arg(QString::fromStdString(settings.host))
                     .arg(settings.tx_port)
                     .arg(lowered),
                 TextTone::error);
}

void QuaymarkLiteApp::_cancel_heartbeat() {
  _heartbeat_on = false;
  _forwarder.stop_heartbeat();
  _shared->_last_rx_time = 0.0;
  set_exp_indicator(EXP_OFF, TextTone::muted);
}

void QuaymarkLiteApp::_on_heartbeat() {
  if (!_heartbeat_on) return;
  const double last = _shared->_last_rx_time.load();
  if (last != 0.0 && wall_clock_seconds() - last < EXP_ALIVE_S) {
    set_exp_indicator(EXP_ON, TextTone::good);
  } else {
    set_exp_indicator(EXP_OFF, TextTone::problem);
  }
}

void QuaymarkLiteApp::_console_append(ConsoleTag direction, const std::string& text) {
  relay_console(_shared, direction, text);
}

void QuaymarkLiteApp::_clear_console() {
  _console_panel->clear();
}

}  // namespace quaymark
