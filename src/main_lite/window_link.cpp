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

void QuaymarkLiteApp::cancel_heartbeat() {
  heartbeat_on_ = false;
  forwarder_.stop_heartbeat();
  shared_->_last_rx_time = 0.0;
  set_exp_indicator(EXP_OFF, TextTone::muted);
}

void QuaymarkLiteApp::on_heartbeat() {
  if (!heartbeat_on_) return;
  const double last = shared_->_last_rx_time.load();
  if (last != 0.0 && wall_clock_seconds() - last < EXP_ALIVE_S) {
    set_exp_indicator(EXP_ON, TextTone::good);
  } else {
    set_exp_indicator(EXP_OFF, TextTone::problem);
  }
}

void QuaymarkLiteApp::set_exp_indicator(const QString& text, TextTone tone) {
  exp_shown_ = {text, tone};
  bottom_bar_->set_exp_indicator(text, tone_name(tone, dark_));
}

void QuaymarkLiteApp::console_append(ConsoleTag direction, const std::string& text) {
  relay_console(shared_, direction, text);
}

void QuaymarkLiteApp::clear_console() {
  console_panel_->clear();
}

}  // namespace quaymark
