// EventLoop: one named thread running an Asio io_context, for timers, sockets and posted work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/asio_timer.hpp"

namespace quaymark {

class EventLoop {
 public:
  explicit EventLoop(std::string thread_name);
  // Stops the loop and waits for its thread; work still queued is dropped.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::asio::io_context& context() { return io_; }
  void post(std::function<void()> work);
  bool is_current() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Ends the loop now; later posts are never run.
  void stop();
  // Ends the loop and waits for its thread (unless called on it).
  void stop_and_wait();

 private:
  boost::asio::io_context io_;
  std::thread thread_;
};

}  // namespace quaymark
