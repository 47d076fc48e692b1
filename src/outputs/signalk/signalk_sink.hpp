// SignalkSink: the forwarder's Signal K output: each mark a waypoint, each course a route (kept at
// its marks' positions as they move), its start and finish lines as the waypoints racing displays
// read, the course optionally made the active route, and a notification of each change, written
// by a SignalkWriter. A send only queues, so the forwarder never waits for the server; what goes
// wrong later is told through the writer's status callback.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "forwarding/mark_sink.hpp"
#include "outputs/signalk/signalk_json.hpp"
#include "outputs/signalk/signalk_writer.hpp"

namespace quaymark {

class SignalkSink : public MarkSink {
 public:
  // How long a notification stays raised before a heartbeat clears it.
  static constexpr std::chrono::seconds NOTIFICATION_HOLD{60};
  // Below `notifications.`: a changed course, a moved mark of it.
  static constexpr std::string_view COURSE_CHANGED = "race.courseChanged";
  static constexpr std::string_view MARK_MOVED = "race.markMoved";

  // `options.server` empty = not configured (the sink is unavailable). Throws
  // std::invalid_argument with signalk::server_error's text for an address that cannot be used.
  SignalkSink(signalk::WriterOptions options, signalk::WriterCallbacks callbacks,
              std::chrono::milliseconds notification_hold = NOTIFICATION_HOLD);

  // Writes to another server from now on (`options.server` empty: to none), telling `callbacks`
  // (the constructor's when not given). What the old writer still held is dropped, and none of
  // its callbacks runs once this has returned; the caller pushes the course again. Throws as the
  // constructor does.
  void set_server(signalk::WriterOptions options);
  void set_server(signalk::WriterOptions options, signalk::WriterCallbacks callbacks);
  // Whether each course pushed becomes the server's active route (it takes over the boat's
  // navigation, so it is the user's choice). Any thread; counts from the next end of a course.
  void set_activate_route(bool activate);

  // The writer, when configured (for waiting in tests and for the window's status).
  std::shared_ptr<signalk::SignalkWriter> writer() const;

  bool available() const override;
  std::string unavailable_text() const override;
  // The ids are drawn from `race_key`, so a race loaded again writes the same resources.
  void race_loaded(std::string_view race_key) override;
  SinkError begin_course(const SinkCourse& course, bool announce) override;
  SinkError send_mark(const SinkMark& mark) override;
  SinkError end_course(const SinkCourse& course) override;
  std::string summary_text(int sent, PushKind kind, std::string_view course_name) const override;
  // Clears the notifications raised longer ago than the hold.
  void heartbeat() override;

 private:
  // The route of the last course handed over, with its marks where they are now.
  struct Route {
    std::string name;
    std::string id;
    std::vector<SinkMark> marks;        // in route order, laps included; only marks written as waypoints
    std::vector<std::size_t> rounding;  // of each of `marks`, as SinkCourse::rounding
    bool active = false;                // made the active route by this sink
  };

  // Writes the route, its lines and, when it is active, activates it again.
  void write_route(signalk::SignalkWriter& writer, const Route& route, bool restart);
  void write_lines(signalk::SignalkWriter& writer, const Route& route);
  void raise(signalk::SignalkWriter& writer, std::string_view key, std::string_view state,
             const std::string& message);

  signalk::WriterCallbacks callbacks_;  // of the constructor
  const std::chrono::milliseconds notification_hold_;
  std::atomic<bool> activate_route_{false};

  mutable std::mutex mutex_;  // guards only the writer, which a face may replace at any time
  std::shared_ptr<signalk::SignalkWriter> writer_;

  // The forwarder's thread only.
  std::string race_key_;
  // The marks whose waypoint was queued since the course began: its route names only these.
  std::unordered_set<std::string> sent_;
  bool in_course_ = false;
  std::optional<Route> route_;
  // When each notification still raised was raised, by key.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> raised_;
  // What the last end_course queued, for the summary that follows it.
  std::size_t last_waypoints_ = 0;
  std::string last_route_;
};

}  // namespace quaymark
