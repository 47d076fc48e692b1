#include "outputs/ais/ais_sink.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include "text/quote.hpp"

namespace quaymark {

std::optional<std::string> ais_options_error(const AisOptions& options) {
  if (auto error = ais::mid_error(options.mid)) return error;
  if (options.interval < MIN_AIS_INTERVAL || options.interval > MAX_AIS_INTERVAL)
    return "The re-send interval must be from " + std::to_string(MIN_AIS_INTERVAL.count()) + " to " +
           std::to_string(MAX_AIS_INTERVAL.count()) + " seconds.";
  return std::nullopt;
}

std::unordered_map<std::string, ais::MarkRole> mark_roles(const SinkCourse& course) {
  std::unordered_map<std::string, ais::MarkRole> roles;
  if (course.kind == PushKind::all_marks) return roles;
  const auto& route = course.route;
  for (const auto& mark : route) roles[mark.mark_id] = ais::MarkRole::course_mark;
  const auto line_at = [&](std::size_t first) {
    const std::string& a = route[first].mark_id;
    const std::string& b = route[first + 1].mark_id;
    if (a == b) return;
    // Where the course says which marks make one control point, only a control point of two.
    if (const std::optional<bool> pair = course.two_ends_at(first); pair && !*pair) return;
    roles[a] = ais::MarkRole::line_end;
    roles[b] = ais::MarkRole::line_end;
  };
  if (route.size() >= 2) {
    line_at(0);
    line_at(route.size() - 2);
  }
  return roles;
}

AisSink::AisSink(AisOptions options, Clock clock)
    : clock_(std::move(clock)), options_(options), mmsis_(options.mid), numbered_mid_(options.mid) {
  if (auto error = ais_options_error(options_)) throw std::invalid_argument(*error);
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void AisSink::set_options(const AisOptions& options) {
  if (auto error = ais_options_error(options)) throw std::invalid_argument(*error);
  std::lock_guard lock(options_mutex_);
  options_ = options;
}

AisOptions AisSink::options() const {
  std::lock_guard lock(options_mutex_);
  return options_;
}

void AisSink::set_transport(std::shared_ptr<NmeaTransport> transport) {
  std::lock_guard lock(transport_mutex_);
  transport_ = std::move(transport);
}

std::shared_ptr<NmeaTransport> AisSink::transport() const {
  std::lock_guard lock(transport_mutex_);
  return transport_;
}

bool AisSink::available() const {
  return transport() != nullptr;
}

std::string AisSink::unavailable_text() const {
  // Without a transport the output is switched off; the Expedition link speaks for the push.
  return {};
}

void AisSink::race_loaded(std::string_view race_key) {
  numbered_mid_ = options().mid;
  mmsis_.reset(std::string(race_key), numbered_mid_);
  roles_.clear();
  kept_.clear();
  sent_.clear();
}

SinkError AisSink::begin_course(const SinkCourse& course, bool /*announce*/) {
  roles_ = mark_roles(course);
  std::unordered_set<std::string> in_course;
  for (const auto& mark : course.route) in_course.insert(mark.mark_id);
  // Only the marks of the course are sent again: one left out of a new course fades from the
  // displays as they drop quiet targets.
  std::erase_if(kept_, [&](const auto& entry) { return !in_course.contains(entry.first); });
  mmsis_.assign({in_course.begin(), in_course.end()});
  sent_.clear();
  return std::nullopt;
}

SinkError AisSink::send_mark(const SinkMark& mark) {
  if (auto error = send_report(mark)) return error;
  kept_[mark.mark_id] = Kept{mark, clock_()};
  sent_.insert(mark.mark_id);
  return std::nullopt;
}

SinkError AisSink::send_report(const SinkMark& mark) {
  const std::string what = "AIS error sending mark " + text::quoted_name(mark.display_name) + ": ";
  if (const int mid = options().mid; mid != numbered_mid_) {
    // A new MID: every mark is numbered again, in the same way.
    numbered_mid_ = mid;
    std::vector<std::string> ids;
    for (const auto& [id, kept] : kept_) ids.push_back(id);
    mmsis_.reset(mmsis_.race_key(), mid);
    mmsis_.assign(std::move(ids));
  }
  const auto mmsi = mmsis_.mmsi_of(mark.mark_id);
  if (!mmsi) return what + "every MMSI of the MID is taken";
  ais::AidReport report;
  report.mmsi = *mmsi;
  const auto role = roles_.find(mark.mark_id);
  report.aid_type = ais::aid_type_of(role != roles_.end() ? role->second : ais::MarkRole::other);
  report.name = ais::split_name(ais::six_bit_text(mark.display_name));
  report.lat = mark.lat;
  report.lon = mark.lon;
  const auto sentences = ais::aid_report_sentences(report, sequence_);
  if (sentences.empty()) return what + "not a position on the globe";
  if (sentences.size() > 1) sequence_ = (sequence_ + 1) % 10;
  auto link = transport();
  if (!link) return what + "no AIS output is set";
  for (const auto& sentence : sentences) {
    if (auto error = link->send(sentence)) return what + *error;
  }
  return std::nullopt;
}

std::string AisSink::summary_text(int /*sent*/, PushKind /*kind*/, std::string_view /*course_name*/) const {
  // Its own count: the forwarder's counts a mark that any output took.
  return "AIS: sent " + std::to_string(sent_.size()) + " mark(s) as aids to navigation.";
}

void AisSink::heartbeat() {
  const auto now = clock_();
  const auto interval = options().interval;
  for (auto& [id, kept] : kept_) {
    if (now - kept.sent_at < interval) continue;
    // Best effort: a send that fails is tried again an interval later, not at every heartbeat.
    send_report(kept.mark);
    kept.sent_at = now;
  }
}

}  // namespace quaymark
