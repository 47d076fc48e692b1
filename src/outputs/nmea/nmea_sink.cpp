#include "outputs/nmea/nmea_sink.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "text/quote.hpp"

namespace quaymark {

std::optional<std::string> nmea_options_error(const NmeaOptions& options) {
  if (auto error = nmea::format_error(options.format)) return error;
  return nmea::name_length_error(options.name_length);
}

NmeaSink::NmeaSink(NmeaOptions options) : options_(std::move(options)), names_(options_.name_length) {
  if (auto error = nmea_options_error(options_)) throw std::invalid_argument(*error);
}

void NmeaSink::set_options(const NmeaOptions& options) {
  if (auto error = nmea_options_error(options)) throw std::invalid_argument(*error);
  {
    std::lock_guard lock(options_mutex_);
    if (options.name_length != options_.name_length) names_.set_length(options.name_length);
    options_ = options;
  }
  tell_course();
}

NmeaOptions NmeaSink::options() const {
  std::lock_guard lock(options_mutex_);
  return options_;
}

void NmeaSink::set_transport(std::shared_ptr<NmeaTransport> transport) {
  {
    std::lock_guard lock(transport_mutex_);
    transport_ = std::move(transport);
  }
  tell_course();
}

std::shared_ptr<NmeaTransport> NmeaSink::transport() const {
  std::lock_guard lock(transport_mutex_);
  return transport_;
}

std::string NmeaSink::waypoint_name(const SinkMark& mark) {
  return names_.name_of(mark.mark_id, mark.display_name);
}

bool NmeaSink::available() const {
  return transport() != nullptr;
}

std::string NmeaSink::unavailable_text() const {
  // Without a transport the output is switched off; the Expedition link speaks for the push.
  return {};
}

void NmeaSink::tell_course() {
  std::lock_guard lock(course_mutex_);
  auto link = transport();
  if (!link) return;
  const nmea::SentenceFormat format = options().format;
  // Each mark's waypoint once, in the order the course first reaches it, then the route of every
  // mark that has one.
  std::vector<std::string> sentences;
  std::vector<std::string> route;
  std::unordered_set<std::string_view> told;
  for (const auto& mark : course_.route) {
    const std::string name = waypoint_name(mark);
    const auto sentence = nmea::waypoint_sentence(format, mark.lat, mark.lon, name);
    if (!sentence) continue;
    if (told.insert(mark.mark_id).second) sentences.push_back(*sentence);
    route.push_back(name);
  }
  for (auto& sentence : nmea::route_sentences(format, course_.name, route))
    sentences.push_back(std::move(sentence));
  link->set_course(std::move(sentences));
}

void NmeaSink::race_loaded(std::string_view /*race_key*/) {
  {
    std::lock_guard lock(course_mutex_);
    course_ = {};
  }
  names_.reset();
  sent_.clear();
  last_waypoints_ = 0;
  last_route_.clear();
  last_route_sent_ = false;
  tell_course();
}

SinkError NmeaSink::begin_course(const SinkCourse& /*course*/, bool /*announce*/) {
  // NMEA has no course announcement: the route follows its marks, at end_course.
  sent_.clear();
  return std::nullopt;
}

SinkError NmeaSink::send_mark(const SinkMark& mark) {
  // Named before the send, so a mark keeps its name even when this send fails.
  const std::string name = waypoint_name(mark);
  const auto sentence = nmea::waypoint_sentence(options().format, mark.lat, mark.lon, name);
  const std::string what = "NMEA error sending waypoint " + text::quoted_name(mark.display_name) + ": ";
  if (!sentence) return what + "not a position on the globe";
  if (moved_in_course(mark)) tell_course();
  auto link = transport();
  if (!link) return what + "no NMEA output is set";
  if (auto error = link->send(*sentence)) return what + *error;
  sent_.insert(mark.mark_id);
  return std::nullopt;
}

bool NmeaSink::moved_in_course(const SinkMark& mark) {
  std::lock_guard lock(course_mutex_);
  bool moved = false;
  for (auto& in_course : course_.route) {
    if (in_course.mark_id != mark.mark_id || (in_course.lat == mark.lat && in_course.lon == mark.lon))
      continue;
    in_course.lat = mark.lat;
    in_course.lon = mark.lon;
    moved = true;
  }
  return moved;
}

SinkError NmeaSink::end_course(const SinkCourse& course) {
  const std::string_view name = course.name;
  // The route as the course runs, laps included; a mark whose waypoint never went out is left
  // out, as a receiver could not place it.
  std::vector<std::string> route;
  std::unordered_set<std::string_view> counted;
  for (const auto& mark : course.route) {
    if (!sent_.contains(mark.mark_id)) continue;
    route.push_back(waypoint_name(mark));
    counted.insert(mark.mark_id);
  }
  const auto sentences = nmea::route_sentences(options().format, name, route);
  const std::string id = nmea::clean_field(name).substr(0, nmea::ROUTE_ID_LENGTH);
  SinkError error;
  if (!sentences.empty()) {
    auto link = transport();
    if (!link) {
      error = "no NMEA output is set";
    } else {
      for (const auto& sentence : sentences) {
        if ((error = link->send(sentence))) break;
      }
    }
  }
  sent_.clear();
  {
    std::lock_guard lock(course_mutex_);
    course_ = course;
  }
  tell_course();
  last_waypoints_ = counted.size();
  last_route_ = id;
  last_route_sent_ = !sentences.empty() && !error;
  if (error) return "NMEA error sending the route " + id + ": " + *error;
  return std::nullopt;
}

std::string NmeaSink::summary_text(int /*sent*/, PushKind /*kind*/, std::string_view /*course_name*/) const {
  // Its own count: the forwarder's counts a mark that any output took.
  const std::string count = "NMEA: sent " + std::to_string(last_waypoints_) + " waypoint(s)";
  if (last_waypoints_ == 0) return count + " and no route.";
  if (!last_route_sent_) return count + "; the route " + last_route_ + " did not go out.";
  return count + " and the route " + last_route_ + ".";
}

void NmeaSink::heartbeat() {
  // NMEA 0183 has no heartbeat: receivers only read.
}

}  // namespace quaymark
