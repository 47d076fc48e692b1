#include "platform/event_loop.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include "platform/threads.hpp"

namespace quaymark {

EventLoop::EventLoop(std::string thread_name) {
  thread_ = std::thread([this, name = std::move(thread_name)] {
    set_current_thread_name(name);
    // The guard keeps run() going while nothing is queued; stop() ends it.
    auto guard = boost::asio::make_work_guard(io_);
    for (;;) {
      try {
        io_.run();
        return;
      } catch (...) {
        // A failing handler must not end forwarding: the loop goes on with the next one.
      }
    }
  });
}

EventLoop::~EventLoop() {
  stop();
  if (thread_.joinable()) {
    // The last owner may let go from inside a handler; a thread never waits for itself.
    if (is_current()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void EventLoop::post(std::function<void()> work) {
  boost::asio::post(io_, std::move(work));
}

void EventLoop::stop() {
  io_.stop();
}

void EventLoop::stop_and_wait() {
  stop();
  if (thread_.joinable() && !is_current()) thread_.join();
}

}  // namespace quaymark
