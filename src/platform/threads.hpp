// Named background threads and cancellable one-shot timers: the program's only thread primitives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quaymark {

// Names the calling thread (shown by debuggers and the OS; the OS may cut long names).
void set_current_thread_name(std::string_view name);

// The name given to the calling thread through this helper (its first 127 bytes), or "" when it
// was never named.
std::string current_thread_name();

// A detached, named thread whose end can be awaited with a time-out. The process never waits for
// it: it is a background thread. Copies share the same thread.
class BackgroundThread {
 public:
  BackgroundThread() = default;
  static BackgroundThread start(std::string name, std::function<void()> body);

  // True while the body runs. A default-constructed handle is never running.
  bool is_running() const;
  // Waits until the body has returned or the time-out passed; true when it has returned.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // True when called from this very thread (a thread must never wait for itself).
  bool is_current() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A one-shot timer: a named thread that waits until the deadline or a cancel, then runs its action
// unless cancelled. The thread keeps its own state alive, so dropping the handle is safe.
class OneShotTimer {
 public:
  static std::shared_ptr<OneShotTimer> start(std::string name, std::chrono::duration<double> delay,
                                             std::function<void()> action);

  // Prevents the action if it has not begun; true when it was prevented. An action that has
  // already begun runs to its end.
  bool cancel();
  bool pending() const;  // neither fired nor cancelled yet
  bool fired() const;    // the action has begun

  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

 private:
  OneShotTimer() = default;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quaymark
