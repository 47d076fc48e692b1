// SignalkWriter: writes resources to one Signal K server on a named worker thread of its own.
// The newest body of a resource replaces one still queued, so a moving mark never piles up
// writes; a secured server is asked for access as a device, and the token it grants is used.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/threads.hpp"

namespace quaymark::signalk {

struct WriterOptions {
  std::string server;                             // "http://127.0.0.1:3000", no path
  std::string client_id;                          // this installation's v4 UUID, for the access request
  std::string token;                              // a token the server granted before; "" for none
  std::chrono::milliseconds poll_interval{3000};  // of a pending access request
  std::chrono::milliseconds retry_delay{5000};    // after the server could not be reached
  std::size_t max_queued = 2000;                  // resources waiting; the oldest give way
};

struct WriterCallbacks {
  std::function<void(const std::string&)> on_status;  // a status text, from the worker thread
  std::function<void(const std::string&)> on_token;   // a granted token ("" = forget it), to keep
};

// What the server's address is wrong with, as a settings text; nothing when it can be used.
std::optional<std::string> server_error(std::string_view server);
// The address without trailing slashes.
std::string clean_server(std::string_view server);

class SignalkWriter {
 public:
  // Throws std::invalid_argument with server_error's text for an address that cannot be used.
  SignalkWriter(WriterOptions options, WriterCallbacks callbacks);
  // Stops the worker; waits for an exchange in progress to end (at most its time-outs, ~20 s).
  // Bodies still queued are dropped; no callback runs once this has begun.
  ~SignalkWriter();
  SignalkWriter(const SignalkWriter&) = delete;
  SignalkWriter& operator=(const SignalkWriter&) = delete;

  // Queues `PUT {server}/signalk/v2/api/resources/{path}` with `body`; `label` names it in
  // status texts ("waypoint 'W1'"). Replaces a body for the same path that is still waiting.
  void put(const std::string& path, std::string body, std::string label);

  const std::string& server() const { return options_.server; }
  // Until nothing waits and nothing is being written, or the time-out; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);
  std::size_t queued() const;

 private:
  struct Entry {
    std::string body;
    std::string label;
  };

  enum class Outcome { done, again, later };

  void run();
  Outcome write(std::unique_lock<std::mutex>& lock, const std::string& path, const Entry& entry);
  // Asks for access until a token comes, the request ends otherwise or the writer stops.
  void request_access(std::unique_lock<std::mutex>& lock, const std::string& refused_status);
  // Tells `text` unless it is the failure told last; a good news text ends the failure.
  void report(std::unique_lock<std::mutex>& lock, std::string text, bool failure = true);
  // Waits `delay` unless stopped; true when stopped.
  bool pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay);

  const WriterOptions options_;
  const WriterCallbacks callbacks_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> order_;       // paths, oldest first
  std::map<std::string, Entry> queue_;  // by path
  std::string token_;
  std::string last_status_;
  bool busy_ = false;
  bool stop_ = false;
  bool denied_ = false;  // the server's admin denied access: nothing is written until a new put
  BackgroundThread thread_;
};

}  // namespace quaymark::signalk
