// NmeaSink: the forwarder's NMEA 0183 output: a WPL sentence per mark as it is sent, and the RTE
// sentences of the course once its last mark went out, through a UDP or TCP transport; the
// transport also holds the whole current course, for a listener that joins later.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "forwarding/mark_sink.hpp"
#include "outputs/nmea/nmea_names.hpp"
#include "outputs/nmea/nmea_sentences.hpp"
#include "outputs/nmea/nmea_transport.hpp"

namespace quaymark {

struct NmeaOptions {
  nmea::SentenceFormat format;                          // talker id, decimals of minutes
  std::size_t name_length = nmea::DEFAULT_NAME_LENGTH;  // of waypoint names
};

// What is wrong with `options`, as a settings text; nothing when they can be used.
std::optional<std::string> nmea_options_error(const NmeaOptions& options);

class NmeaSink : public MarkSink {
 public:
  // Throws std::invalid_argument with nmea_options_error's text for options that cannot be used.
  explicit NmeaSink(NmeaOptions options = {});

  // New options from now on; a new name length names every mark afresh. Throws as the constructor.
  void set_options(const NmeaOptions& options);
  NmeaOptions options() const;

  // The transport to send through; nullptr = none. Any thread may swap it while the forwarder sends.
  // A new transport is told the current course at once.
  void set_transport(std::shared_ptr<NmeaTransport> transport);
  std::shared_ptr<NmeaTransport> transport() const;

  // The waypoint name the mark has (or gets) in this race.
  std::string waypoint_name(const SinkMark& mark);

  bool available() const override;
  std::string unavailable_text() const override;
  void race_loaded(std::string_view race_key) override;
  SinkError begin_course(const SinkCourse& course, bool announce) override;
  SinkError send_mark(const SinkMark& mark) override;
  SinkError end_course(const SinkCourse& course) override;
  std::string summary_text(int sent, PushKind kind, std::string_view course_name) const override;
  void heartbeat() override;

 private:
  mutable std::mutex options_mutex_;
  NmeaOptions options_;

  mutable std::mutex transport_mutex_;
  std::shared_ptr<NmeaTransport> transport_;

  // Builds the current course's sentences and tells the transport; with course_mutex_ held, so
  // the last one told is always built from the newest course.
  void tell_course();
  // Takes a move of a mark of the current course into it; whether it moved.
  bool moved_in_course(const SinkMark& mark);

  // The course of the last end_course, its marks moved as they are sent since; empty after a
  // load. Guarded by course_mutex_, which is taken before the other mutexes.
  mutable std::mutex course_mutex_;
  SinkCourse course_;

  nmea::NameTable names_;

  // The marks whose waypoint went out since the course began: its route names only these, in
  // the course's own order.
  std::unordered_set<std::string> sent_;
  // What the last end_course did, for the summary that follows it.
  std::size_t last_waypoints_ = 0;
  std::string last_route_;
  bool last_route_sent_ = false;
};

}  // namespace quaymark
