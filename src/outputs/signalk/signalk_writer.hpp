// SignalkWriter: writes resources to one Signal K server on a named worker thread of its own.
// The newest body of a resource replaces one still queued, so a moving mark never piles up
// writes; a secured server is asked for access as a device, and the token it grants is used.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "outputs/output_status.hpp"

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
  // What the writer has come to, from the worker thread: an error while writes fail (told once
  // per new reason), good once they go out again.
  std::function<void(const OutputStatus&)> on_status;
  std::function<void(const std::string&)> on_token;  // a granted token ("" = forget it), to keep
  // Each exchange that got an answer: "PUT", "waypoints/…" (below the resources, or below
  // /signalk/v1/ for access requests) and the HTTP status.
  std::function<void(const std::string& method, const std::string& path, long status)> on_exchange;
};

// What the server's address is wrong with, as a settings text; nothing when it can be used.
std::optional<std::string> server_error(std::string_view server);
// The address without trailing slashes.
std::string clean_server(std::string_view server);
// A fresh random version-4 UUID: the id a device asks for access with, made once and kept.
std::string random_uuid();

class SignalkWriter {
 public:
  // Throws std::invalid_argument with server_error's text for an address that cannot be used.
  SignalkWriter(WriterOptions options, WriterCallbacks callbacks);
  // Stops the worker without waiting for an exchange in progress (it is cut short and ends on
  // its own): a window that changes its server never freezes. Bodies still queued are dropped;
  // no callback runs once this has returned.
  ~SignalkWriter();
  SignalkWriter(const SignalkWriter&) = delete;
  SignalkWriter& operator=(const SignalkWriter&) = delete;

  // Queues `PUT {server}/signalk/v2/api/resources/{path}` with `body`; `label` names it in
  // status texts ("waypoint 'W1'"). Replaces a body for the same path that is still waiting.
  void put(const std::string& path, std::string body, std::string label);
  // Makes the route `route_id` the server's active route through its Course API, behind every
  // write queued before: from its first point when `restart`, else only while it is still the
  // active route, at the point the server steers for now (so that the destination takes the
  // route's new positions, and a course the crew chose since stays theirs). One waits at most;
  // a restart of the same route that still waits stays a restart.
  void activate_route(const std::string& route_id, bool restart, std::string label);
  // Raises the notification kept under `key` with `body` (notification_body), behind every write
  // queued before; one raised before and not cleared is updated instead.
  void raise_notification(const std::string& key, std::string body, std::string label);
  // Clears the notification kept under `key`, when one was raised.
  void clear_notification(const std::string& key, std::string label);

  const std::string& server() const { return server_; }
  // Until nothing waits and nothing is being written, or the time-out; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);
  std::size_t queued() const;

 private:
  // The queue and the worker thread's state: shared with the thread, which may outlive this
  // handle by the end of one exchange.
  struct Worker;
  std::shared_ptr<Worker> worker_;
  std::string server_;
};

}  // namespace quaymark::signalk
