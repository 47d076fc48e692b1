#include "outputs/signalk/signalk_sink.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geo/geometry.hpp"
#include "geo/globe.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_lines.hpp"
#include "text/outside.hpp"
#include "text/quote.hpp"

namespace quaymark {

namespace {

double moved_m(const SinkMark& from, const SinkMark& to) {
  return geo::distance_m({from.lat, from.lon}, {to.lat, to.lon});
}

std::string route_label(std::string_view name) {
  return "the route " + text::shown(name, 40);
}

}  // namespace

SignalkSink::SignalkSink(signalk::WriterOptions options, signalk::WriterCallbacks callbacks,
                         std::chrono::milliseconds notification_hold)
    : callbacks_(std::move(callbacks)), notification_hold_(notification_hold) {
  set_server(std::move(options));
}

void SignalkSink::set_activate_route(bool activate) {
  activate_route_ = activate;
}

void SignalkSink::set_server(signalk::WriterOptions options) {
  set_server(std::move(options), callbacks_);
}

void SignalkSink::set_server(signalk::WriterOptions options, signalk::WriterCallbacks callbacks) {
  std::shared_ptr<signalk::SignalkWriter> made;
  if (!signalk::clean_server(options.server).empty()) {
    made = std::make_shared<signalk::SignalkWriter>(std::move(options), std::move(callbacks));
  }
  std::shared_ptr<signalk::SignalkWriter> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(writer_, std::move(made));
  }
  // The old writer ends here, outside the lock: it only waits for a callback that is running.
}

std::shared_ptr<signalk::SignalkWriter> SignalkSink::writer() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

bool SignalkSink::available() const {
  std::lock_guard lock(mutex_);
  return writer_ != nullptr;
}

std::string SignalkSink::unavailable_text() const {
  // An output the user may leave switched off: no news.
  return {};
}

void SignalkSink::race_loaded(std::string_view race_key) {
  race_key_ = std::string(race_key);
  sent_.clear();
  in_course_ = false;
  route_.reset();
  last_waypoints_ = 0;
  last_route_.clear();
}

SinkError SignalkSink::begin_course(const SinkCourse& /*course*/, bool /*announce*/) {
  sent_.clear();
  in_course_ = true;
  return std::nullopt;
}

SinkError SignalkSink::send_mark(const SinkMark& mark) {
  const std::string what = "Signal K error sending waypoint " + text::quoted_name(mark.display_name) + ": ";
  if (!geo::on_globe(mark.lat, mark.lon)) return what + "not a position on the globe";
  const std::shared_ptr<signalk::SignalkWriter> writer = this->writer();
  if (!writer) return what + "no Signal K server is set";
  const std::string id = signalk::waypoint_id(race_key_, mark.mark_id);
  sent_.insert(mark.mark_id);
  writer->put("waypoints/" + id, signalk::waypoint_body(mark.display_name, mark.lat, mark.lon),
              "waypoint " + text::quoted_name(mark.display_name));
  // A live move of a mark of the last course: its route, lines and destination follow (a push
  // under way writes its route at its end).
  if (in_course_ || !route_) return std::nullopt;
  std::optional<double> moved;
  for (SinkMark& held : route_->marks) {
    if (held.mark_id != mark.mark_id) continue;
    if (!moved) moved = moved_m(held, mark);
    held.lat = mark.lat;
    held.lon = mark.lon;
  }
  if (!moved || !(*moved > 0.0)) return std::nullopt;
  write_route(*writer, *route_, false);
  raise(*writer, MARK_MOVED, "warn",
        "Mark " + text::quoted_name(mark.display_name) + " moved " + std::to_string(std::lround(*moved)) +
            " m");
  return std::nullopt;
}

SinkError SignalkSink::end_course(const SinkCourse& course) {
  in_course_ = false;
  // The route as the course runs, laps included, at the marks' positions now; a mark whose
  // waypoint was never queued is left out.
  Route route{course.name, signalk::route_id(race_key_, course.name), {}, {}, false};
  std::unordered_set<std::string_view> counted;
  const bool roundings = course.rounding.size() == course.route.size();
  for (std::size_t i = 0; i < course.route.size(); ++i) {
    const SinkMark& mark = course.route[i];
    if (!sent_.contains(mark.mark_id)) continue;
    route.marks.push_back(mark);
    if (roundings) route.rounding.push_back(course.rounding[i]);
    counted.insert(mark.mark_id);
  }
  sent_.clear();
  const std::shared_ptr<signalk::SignalkWriter> writer = this->writer();
  last_waypoints_ = counted.size();
  last_route_ = route.marks.empty() ? std::string() : text::shown(course.name, 40);
  // Every mark with a position is no course to steer by.
  route.active = activate_route_ && course.kind != PushKind::all_marks;
  route_.reset();
  if (route.marks.empty() || !writer) return std::nullopt;
  route_ = std::move(route);
  write_route(*writer, *route_, true);
  if (course.kind == PushKind::change) {
    raise(*writer, COURSE_CHANGED, "alert", "Course changed to " + text::shown(course.name, 40));
  }
  return std::nullopt;
}

void SignalkSink::write_route(signalk::SignalkWriter& writer, const Route& route, bool restart) {
  std::vector<signalk::RoutePoint> points;
  for (const SinkMark& mark : route.marks) {
    points.push_back({signalk::waypoint_id(race_key_, mark.mark_id), mark.lat, mark.lon});
  }
  writer.put("routes/" + route.id, signalk::route_body(route.name, points), route_label(route.name));
  write_lines(writer, route);
  if (route.active) writer.activate_route(route.id, restart, route_label(route.name));
}

void SignalkSink::write_lines(signalk::SignalkWriter& writer, const Route& route) {
  struct End {
    const char* role;
    const char* what;
    const SinkMark* mark;
  };
  const auto start = signalk::start_line(route.marks, route.rounding);
  const auto finish = signalk::finish_line(route.marks, route.rounding);
  std::vector<End> ends;
  if (start) {
    ends.push_back({"startBoat", "Start line, starboard end", &start->boat});
    ends.push_back({"startPin", "Start line, port end", &start->pin});
  }
  if (finish) {
    ends.push_back({"finishBoat", "Finish line, starboard end", &finish->boat});
    ends.push_back({"finishPin", "Finish line, port end", &finish->pin});
  }
  for (const End& end : ends) {
    const std::string description =
        std::string(end.what) + ": " + text::quoted_name(end.mark->display_name) + ", from QUAYMARK Lite";
    writer.put("waypoints/" + signalk::line_end_id(race_key_, end.role),
               signalk::waypoint_body(end.role, end.mark->lat, end.mark->lon, description),
               std::string("waypoint '") + end.role + "'");
  }
}

void SignalkSink::raise(signalk::SignalkWriter& writer, std::string_view key, std::string_view state,
                        const std::string& message) {
  raised_.insert_or_assign(std::string(key), std::chrono::steady_clock::now());
  writer.raise_notification(std::string(key), signalk::notification_body(key, state, message),
                            "the notification " + std::string(key));
}

std::string SignalkSink::summary_text(int /*sent*/, PushKind /*kind*/,
                                      std::string_view /*course_name*/) const {
  // Its own count: the forwarder's counts a mark that any output took.
  const std::shared_ptr<signalk::SignalkWriter> writer = this->writer();
  const std::string server = writer ? writer->server() : std::string();
  const std::string count = "Signal K: " + std::to_string(last_waypoints_) + " waypoint(s)";
  if (last_route_.empty()) return count + " and no route queued for " + server + ".";
  return count + " and the route " + last_route_ + " queued for " + server + ".";
}

void SignalkSink::heartbeat() {
  // The server keeps what it was given; only a notification has its time.
  const auto now = std::chrono::steady_clock::now();
  const std::shared_ptr<signalk::SignalkWriter> writer = this->writer();
  for (auto it = raised_.begin(); it != raised_.end();) {
    if (now - it->second < notification_hold_) {
      ++it;
      continue;
    }
    if (writer) writer->clear_notification(it->first, "the notification " + it->first);
    it = raised_.erase(it);
  }
}

}  // namespace quaymark
