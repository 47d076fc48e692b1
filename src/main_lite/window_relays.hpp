// The window's relays: what the forwarder and the Expedition link report on their own threads,
// carried to the UI thread. They hold only the shared state, never the window, so they may run
// after it is gone; posting then does nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QString>

#include "forwarding/forwarder.hpp"
#include "main_lite/console_backlog.hpp"
#include "main_lite/console_panel.hpp"
#include "platform/wall_clock.hpp"  // the age column and the EXP indicator count by it

namespace quaymark {

class QuaymarkLiteApp;

// State that threads other than the UI thread touch. It outlives the window, because the
// forwarder and the link may still report after the window is gone; posting then does nothing.
struct WindowShared {
  std::atomic<bool> _tractrac_refresh_pending{false};
  std::atomic<bool> _live_refresh_pending{false};
  std::atomic<double> _last_rx_time{0.0};
  // The console lines not yet shown; the link's threads add, the UI thread takes them in batches.
  ConsoleBacklog _console_backlog;

  // Queues `work` to the window's thread; false when the window is gone.
  bool post(std::function<void(QuaymarkLiteApp&)> work);

 private:
  friend class QuaymarkLiteApp;
  std::mutex _mutex;
  QuaymarkLiteApp* _window = nullptr;
};

// The reports that the window's forwarder gives: each is posted to the window, and returns.
ForwarderEvents window_forwarder_events(const std::shared_ptr<WindowShared>& shared);

// A burst of changes gives one table refresh, a moment later.
void relay_marks_changed(const std::shared_ptr<WindowShared>& shared);
void relay_status(const std::shared_ptr<WindowShared>& shared, const std::string& msg);
// A status text that tells of a failure: shown in the error tone.
void relay_problem(const std::shared_ptr<WindowShared>& shared, const std::string& msg);
// The feed was started or stopped (or a renewal's grace ended): one indicator refresh a moment
// later, so that a burst of changes shows as one.
void relay_live_changed(const std::shared_ptr<WindowShared>& shared);

// A console line, stamped when it was sent or received. Lines reach the console in batches of at
// most 300, the newest ones; a flood of received lines that drops some ends with one line that
// says how many.
void relay_console(const std::shared_ptr<WindowShared>& shared, ConsoleTag direction,
                   const std::string& text);
// A received line; it also tells the EXP indicator that Expedition answers.
void relay_rx(const std::shared_ptr<WindowShared>& shared, const std::string& line);

}  // namespace quaymark
