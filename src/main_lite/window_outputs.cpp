// The window's outputs: one slot per output of the list, each running its output as its member of
// the settings says, its status in the bottom bar. What the outputs report from their own threads
// is posted to the window; the outputs themselves drop what came from a transport since replaced.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "main_lite/quaymark_lite_app.hpp"

namespace quaymark {

namespace {

TextTone text_tone(StatusTone tone) {
  switch (tone) {
    case StatusTone::good:
      return TextTone::good;
    case StatusTone::waiting:
      return TextTone::waiting;
    case StatusTone::problem:
      return TextTone::problem;
    case StatusTone::error:
      break;
  }
  return TextTone::error;
}

}  // namespace

std::vector<std::shared_ptr<MarkSink>> QuaymarkLiteApp::make_outputs() {
  std::vector<std::shared_ptr<MarkSink>> sinks;
  for (const auto& kind : output_kinds()) {
    const std::size_t slot = outputs_.size();
    const std::shared_ptr<WindowShared> shared = shared_;
    OutputHost host;
    host.post = [shared](std::function<void()> work) {
      shared->post([work = std::move(work)](QuaymarkLiteApp&) { work(); });
    };
    host.say = [shared](const OutputStatus& told) {
      const bool failure = told.is_failure();
      if (failure) {
        relay_problem(shared, told.text);
      } else {
        relay_status(shared, told.text);
      }
    };
    // Only on the window's thread, while the window is there: from apply or from posted work.
    host.edit_settings = [this](const std::function<void(boost::json::object&)>& edit) {
      edit(config_);
      save_config();
    };
    host.status_changed = [this, slot] { show_output_status(slot); };
    host.sent = [shared](const std::string& line) { relay_console(shared, ConsoleTag::tx, line); };
    host.received = [shared](const std::string& line) { relay_rx(shared, line); };
    OutputSlot made{std::string(kind->name()), kind->runner(std::move(host))};
    sinks.push_back(made.runner->sink());
    outputs_.push_back(std::move(made));
  }
  return sinks;
}

void QuaymarkLiteApp::apply_outputs() {
  cancel_heartbeat();
  for (OutputSlot& slot : outputs_) {
    const bool made = slot.runner->apply(config_);
    if (slot.runner->wants_heartbeat() && !heartbeat_on_) {
      heartbeat_on_ = true;
      forwarder_.start_heartbeat();
    }
    // A transport set up after the load has not had the course; it should not wait for the next Load.
    if (made && race_loaded()) forwarder_.push_course();
  }
}

void QuaymarkLiteApp::show_output_status(std::size_t slot) {
  if (bottom_bar_ == nullptr) return;  // before the window is built
  const OutputSlot& shown = outputs_.at(slot);
  const OutputStatus status = shown.runner->status();
  bottom_bar_->set_output_status(shown.bar_label, QString::fromStdString(status.text),
                                 tone_name(text_tone(status.tone), dark_));
}

void QuaymarkLiteApp::close_outputs() {
  for (OutputSlot& slot : outputs_) {
    try {
      slot.runner->close();
    } catch (...) {
      // Closing goes on whatever fails.
    }
  }
}

std::shared_ptr<MarkSink> QuaymarkLiteApp::output_sink(std::string_view name) const {
  for (const OutputSlot& slot : outputs_) {
    if (slot.name == name) return slot.runner->sink();
  }
  return nullptr;
}

QLabel* QuaymarkLiteApp::output_status_label(std::string_view name) const {
  for (const OutputSlot& slot : outputs_) {
    if (slot.name == name) return bottom_bar_->output_status_label(slot.bar_label);
  }
  return nullptr;
}

}  // namespace quaymark
