// The window's NMEA 0183 output: the settings applied to the sink and its transport, and the
// bottom bar's text for it. The transports report on their own threads; what they say is posted
// to the window and dropped when the transport it came from has been replaced.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>

#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/settings_json.hpp"
#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/nmea/nmea_tcp_server.hpp"
#include "outputs/nmea/nmea_udp.hpp"

namespace quaymark {

namespace {

QString lowered_first(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return text;
}

// "NMEA → 127.0.0.1:10110" or "NMEA TCP :10110": what the output sends to.
QString nmea_target_text(const NmeaOutputSettings& settings) {
  if (settings.tcp) return QStringLiteral("NMEA TCP :%1").arg(settings.port);
  QString text =
      QStringLiteral("NMEA \u2192 %1:%2").arg(QString::fromStdString(settings.host)).arg(settings.port);
  if (settings.broadcast) text += QStringLiteral(" (broadcast)");
  return text;
}

QString clients_text(std::size_t count) {
  if (count == 0) return QStringLiteral("(no clients)");
  if (count == 1) return QStringLiteral("(1 client)");
  return QStringLiteral("(%1 clients)").arg(count);
}

NmeaOptions options_from(const NmeaOutputSettings& settings) {
  NmeaOptions options;
  options.format.talker = settings.talker;
  options.format.decimals = settings.decimals;
  options.name_length = static_cast<std::size_t>(std::max(0, settings.name_length));
  return options;
}

}  // namespace

void QuaymarkLiteApp::_close_nmea_transport() {
  ++_nmea_round;  // reports still on their way from the old transport change nothing
  _nmea->set_transport(nullptr);
  try {
    if (_nmea_udp) _nmea_udp->close();
    if (_nmea_tcp) _nmea_tcp->close();
  } catch (...) {
    // The new transport is set up whatever the old one did.
  }
  _nmea_udp.reset();
  _nmea_tcp.reset();
}

void QuaymarkLiteApp::_apply_nmea_config() {
  const NmeaOutputSettings settings = read_nmea_settings(_config);
  // An unchanged output keeps its transport: a TCP server would drop its clients for nothing.
  if (_nmea_applied && *_nmea_applied == settings) return;
  _close_nmea_transport();
  _nmea_applied.reset();
  if (!settings.enabled) {
    _nmea_applied = settings;
    set_nmea_status(QString(), TextTone::muted);
    return;
  }
  const NmeaOptions options = options_from(settings);
  if (const auto error = nmea_options_error(options)) {
    set_nmea_status(QStringLiteral("NMEA  \u2014 %1").arg(lowered_first(QString::fromStdString(*error))),
                    TextTone::error);
    return;
  }
  _nmea->set_options(options);

  const std::uint64_t round = _nmea_round;
  const std::shared_ptr<WindowShared> shared = _shared;
  std::shared_ptr<NmeaTransport> made;
  try {
    if (settings.tcp) {
      NmeaTcpOptions tcp;
      tcp.port = settings.port;
      _nmea_tcp = NmeaTcpServer::create(tcp, [shared, round](const std::string&) {
        shared->post([round](QuaymarkLiteApp& w) { w._nmea_clients_changed(round); });
      });
      made = _nmea_tcp;
    } else {
      _nmea_udp = NmeaUdp::create(
          settings.host, settings.port, settings.broadcast, [shared, round](const std::string& line) {
            relay_problem(shared, line);
            shared->post([round, reason = QString::fromStdString(line)](QuaymarkLiteApp& w) {
              w._nmea_failed(round, reason);
            });
          });
      made = _nmea_udp;
    }
  } catch (const std::exception& e) {
    _nmea_udp.reset();
    _nmea_tcp.reset();
    _nmea_failed(round, QString::fromStdString(e.what()));
    return;
  }
  _nmea_applied = settings;
  _nmea->set_transport(made);
  if (_nmea_tcp) {
    _nmea_clients_changed(round);
  } else {
    set_nmea_status(nmea_target_text(settings), TextTone::good);
  }
  // A transport set up after the load has not had the course; it should not wait for the next Load.
  if (race_loaded()) _forwarder.push_course();
}

void QuaymarkLiteApp::_nmea_failed(std::uint64_t round, const QString& reason) {
  if (round != _nmea_round) return;  // a report of a transport that was replaced meanwhile
  const NmeaOutputSettings settings = read_nmea_settings(_config);
  set_nmea_status(QStringLiteral("%1  \u2014 %2").arg(nmea_target_text(settings), lowered_first(reason)),
                  TextTone::error);
}

void QuaymarkLiteApp::_nmea_clients_changed(std::uint64_t round) {
  if (round != _nmea_round || !_nmea_tcp || !_nmea_applied) return;
  set_nmea_status(
      QStringLiteral("%1 %2").arg(nmea_target_text(*_nmea_applied), clients_text(_nmea_tcp->client_count())),
      TextTone::good);
}

void QuaymarkLiteApp::set_nmea_status(const QString& text, TextTone tone) {
  _nmea_shown = {text, tone};
  _bottom_bar->set_nmea_status(text, tone_name(tone, _dark));
}

}  // namespace quaymark
