#include "outputs/signalk/signalk_sink.hpp"

#include <algorithm>
#include <utility>

#include "geo/globe.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "text/outside.hpp"
#include "text/quote.hpp"

namespace quaymark {

namespace {

// More than any course holds; a race that forwards all its marks keeps the latest ones.
constexpr std::size_t MAX_ROUTE_MARKS = 1000;

}  // namespace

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
  std::lock_guard lock(mutex_);
  race_key_ = std::string(race_key);
  route_.clear();
  last_waypoints_ = 0;
  last_route_.clear();
}

SinkError SignalkSink::begin_course(std::string_view /*name*/) {
  std::lock_guard lock(mutex_);
  route_.clear();
  return std::nullopt;
}

SinkError SignalkSink::send_mark(const SinkMark& mark) {
  const std::string what = "Signal K error sending waypoint " + text::quoted_name(mark.display_name) + ": ";
  if (!geo::on_globe(mark.lat, mark.lon)) return what + "not a position on the globe";
  std::string id;
  std::shared_ptr<signalk::SignalkWriter> writer;
  {
    std::lock_guard lock(mutex_);
    if (!writer_) return what + "no Signal K server is set";
    writer = writer_;
    id = signalk::waypoint_id(race_key_, mark.mark_id);
    // The order of the last sends: a mark sent again by this push moves to its place in the course.
    std::erase_if(route_, [&](const signalk::RoutePoint& point) { return point.waypoint_id == id; });
    if (route_.size() >= MAX_ROUTE_MARKS) route_.erase(route_.begin());
    route_.push_back({id, mark.lat, mark.lon});
  }
  writer->put("waypoints/" + id, signalk::waypoint_body(mark.display_name, mark.lat, mark.lon),
              "waypoint " + text::quoted_name(mark.display_name));
  return std::nullopt;
}

SinkError SignalkSink::end_course(std::string_view name) {
  std::vector<signalk::RoutePoint> route;
  std::string id;
  std::shared_ptr<signalk::SignalkWriter> writer;
  {
    std::lock_guard lock(mutex_);
    writer = writer_;
    route.swap(route_);
    last_waypoints_ = route.size();
    last_route_ = route.empty() ? std::string() : text::shown(name, 40);
    id = signalk::route_id(race_key_, name);
  }
  if (route.empty() || !writer) return std::nullopt;
  writer->put("routes/" + id, signalk::route_body(name, route), "the route " + text::shown(name, 40));
  return std::nullopt;
}

std::string SignalkSink::summary_text(int /*sent*/, PushKind /*kind*/,
                                      std::string_view /*course_name*/) const {
  // Its own count: the forwarder's counts a mark that any output took.
  std::lock_guard lock(mutex_);
  const std::string server = writer_ ? writer_->server() : std::string();
  const std::string count = "Signal K: " + std::to_string(last_waypoints_) + " waypoint(s)";
  if (last_route_.empty()) return count + " and no route queued for " + server + ".";
  return count + " and the route " + last_route_ + " queued for " + server + ".";
}

void SignalkSink::heartbeat() {
  // The server keeps what it was given: nothing to keep alive.
}

}  // namespace quaymark
