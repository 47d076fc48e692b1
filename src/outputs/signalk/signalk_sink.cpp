#include "outputs/signalk/signalk_sink.hpp"

#include <algorithm>
#include <utility>

#include "geo/globe.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "text/outside.hpp"
#include "text/quote.hpp"

namespace quaymark {

SignalkSink::SignalkSink(signalk::WriterOptions options, signalk::WriterCallbacks callbacks)
    : callbacks_(std::move(callbacks)) {
  set_server(std::move(options));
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
  last_waypoints_ = 0;
  last_route_.clear();
}

SinkError SignalkSink::begin_course(const SinkCourse& /*course*/, bool /*announce*/) {
  sent_.clear();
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
  return std::nullopt;
}

SinkError SignalkSink::end_course(const SinkCourse& course) {
  const std::string& name = course.name;
  // The route as the course runs, laps included, at the marks' positions now; a mark whose
  // waypoint was never queued is left out.
  std::vector<signalk::RoutePoint> route;
  std::unordered_set<std::string_view> counted;
  for (const auto& mark : course.route) {
    if (!sent_.contains(mark.mark_id)) continue;
    route.push_back({signalk::waypoint_id(race_key_, mark.mark_id), mark.lat, mark.lon});
    counted.insert(mark.mark_id);
  }
  sent_.clear();
  const std::shared_ptr<signalk::SignalkWriter> writer = this->writer();
  last_waypoints_ = counted.size();
  last_route_ = route.empty() ? std::string() : text::shown(name, 40);
  const std::string id = signalk::route_id(race_key_, name);
  if (route.empty() || !writer) return std::nullopt;
  writer->put("routes/" + id, signalk::route_body(name, route), "the route " + text::shown(name, 40));
  return std::nullopt;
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
  // The server keeps what it was given: nothing to keep alive.
}

}  // namespace quaymark
