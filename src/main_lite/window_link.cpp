// The window's own part of the Expedition link: the EXP indicator that follows the forwarder's
// heartbeat and Expedition's replies, and the console of the sentences sent and received. The
// link itself is an output like the others (outputs/expedition/expedition_output.cpp).
#include <string>

#include "main_lite/quaymark_lite_app.hpp"

namespace quaymark {

namespace {

const QString EXP_ON = QStringLiteral("\u25CF EXP");
const QString EXP_OFF = QStringLiteral("\u25CB EXP");

}  // namespace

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

void QuaymarkLiteApp::set_exp_indicator(const QString& text, TextTone tone) {
  _exp_shown = {text, tone};
  _bottom_bar->set_exp_indicator(text, tone_name(tone, _dark));
}

void QuaymarkLiteApp::_console_append(ConsoleTag direction, const std::string& text) {
  relay_console(_shared, direction, text);
}

void QuaymarkLiteApp::_clear_console() {
  _console_panel->clear();
}

}  // namespace quaymark
