// MarkSink: the interface of one output the forwarder feeds (Expedition, NMEA 0183, Signal K).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark {

// One mark as the forwarder hands it to an output.
struct SinkMark {
  std::string mark_id;       // the race document's id of the positioned item
  std::string display_name;  // as the race document names it
  double lat = 0.0;
  double lon = 0.0;
};

// Which sending a summary text speaks of.
enum class PushKind {
  course,     // the marks of the selected class's course
  all_marks,  // every mark with a position (the race has no course)
  change,     // a changed course, under its new name
};

// A course as the outputs are told it, so that none has to infer it from the order of its calls.
struct SinkCourse {
  std::string name;  // "TT", "TTChange1", …
  PushKind kind = PushKind::course;
  // The marks in route order, laps included (a mark rounded twice stands twice), each with its
  // position as the forwarder holds it when the course is handed over; marks without a position
  // are left out.
  std::vector<SinkMark> route;
  // For each mark of `route`, the place in the route of the control point it stands for (0 for
  // the first, counting each rounding): the two ends of a line or a gate share one. Empty when not
  // known (a course made by hand); each mark then stands for a control point of its own.
  std::vector<std::size_t> rounding = {};

  // Whether the marks at `first` and `first + 1` are the two ends of one control point (a line or
  // a gate): none when the roundings are not known.
  std::optional<bool> two_ends_at(std::size_t first) const {
    if (rounding.size() != route.size()) return std::nullopt;
    if (first + 1 >= route.size() || rounding[first] != rounding[first + 1]) return false;
    const bool alone_before = first == 0 || rounding[first - 1] != rounding[first];
    const bool alone_after = first + 2 >= route.size() || rounding[first + 2] != rounding[first];
    return alone_before && alone_after && route[first].mark_id != route[first + 1].mark_id;
  }
};

// What an output says of one send: nothing when it went out, else the status text that says why
// not, worded by the output ("UDP error sending mark 'W1': …").
using SinkError = std::optional<std::string>;

// An output never throws into the forwarder, never blocks it for longer than a datagram send, and
// never knows the other outputs. Every call comes from the forwarder's own thread, in order, so an
// output needs no lock for what only these calls touch.
class MarkSink {
 public:
  virtual ~MarkSink() = default;

  // Whether sends can go out now (for instance, a link is configured).
  virtual bool available() const = 0;
  // What a push reports when no output is available: empty for an output the user may leave
  // switched off, which is then no news.
  virtual std::string unavailable_text() const = 0;
  // A new race was loaded: what the output keeps per race (numbering, names) starts afresh.
  // `race_key` names the race the same way at every load of it (its document's link).
  virtual void race_loaded(std::string_view race_key) = 0;
  // A push or course change of `course` begins; its marks follow through send_mark. `announce`:
  // the course is new to the receiver and is announced as such (Expedition's CREATECOURSE); an
  // error is only ever about that announcement.
  virtual SinkError begin_course(const SinkCourse& course, bool announce) = 0;
  // Sends one mark: of the course under way, or a live move.
  virtual SinkError send_mark(const SinkMark& mark) = 0;
  // After the last mark of the course begun, before its summary, with the course as it stands
  // now: for an output that sends the course as a whole once its marks are out.
  virtual SinkError end_course(const SinkCourse& /*course*/) { return std::nullopt; }
  // The status text that ends a push or a course change: `sent` marks went out.
  virtual std::string summary_text(int sent, PushKind kind, std::string_view course_name) const = 0;
  // Tells the receiver the program is alive; best effort.
  virtual void heartbeat() = 0;
};

}  // namespace quaymark
