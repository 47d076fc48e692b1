// SignalkSink: the forwarder's Signal K output: each mark a waypoint, each course a route, written
// to the server's Resources API by a SignalkWriter. A send only queues, so the forwarder never
// waits for the server; what goes wrong later is told through the writer's status callback.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "forwarding/mark_sink.hpp"
#include "outputs/signalk/signalk_json.hpp"
#include "outputs/signalk/signalk_writer.hpp"

namespace quaymark {

class SignalkSink : public MarkSink {
 public:
  // `options.server` empty = not configured (the sink is unavailable). Throws
  // std::invalid_argument with signalk::server_error's text for an address that cannot be used.
  SignalkSink(signalk::WriterOptions options, signalk::WriterCallbacks callbacks);

  // Writes to another server from now on (`options.server` empty: to none), telling `callbacks`
  // (the constructor's when not given). What the old writer still held is dropped, and none of
  // its callbacks runs once this has returned; the caller pushes the course again. Throws as the
  // constructor does.
  void set_server(signalk::WriterOptions options);
  void set_server(signalk::WriterOptions options, signalk::WriterCallbacks callbacks);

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
  void heartbeat() override;

 private:
  signalk::WriterCallbacks callbacks_;  // of the constructor

  mutable std::mutex mutex_;  // guards only the writer, which a face may replace at any time
  std::shared_ptr<signalk::SignalkWriter> writer_;

  // The forwarder's thread only.
  std::string race_key_;
  // The marks whose waypoint was queued since the course began: its route names only these.
  std::unordered_set<std::string> sent_;
  // What the last end_course queued, for the summary that follows it.
  std::size_t last_waypoints_ = 0;
  std::string last_route_;
};

}  // namespace quaymark
