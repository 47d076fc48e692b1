#include "outputs/expedition/expedition_sink.hpp"

#include <utility>

#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace quaymark {

namespace {

constexpr std::size_t MAX_MARK_NAME_LENGTH = 50;

// Sends through `link` as it stands now; the error text when the sentence did not go out and
// will not. A sentence held until the host name resolves counts as sent: it goes out in order, or
// the link tells its console that it did not.
template <typename Send>
SinkError send_through(const std::shared_ptr<ExpeditionUDP>& link, Send send) {
  if (!link) return "no Expedition link is set";
  auto result = send(*link);
  if (!result) return std::move(result.reason);
  return std::nullopt;
}

}  // namespace

ExpeditionSink::ExpeditionSink() = default;

void ExpeditionSink::set_link(std::shared_ptr<ExpeditionUDP> link) {
  std::lock_guard lock(link_mutex_);
  link_ = std::move(link);
}

std::shared_ptr<ExpeditionUDP> ExpeditionSink::link() const {
  std::lock_guard lock(link_mutex_);
  return link_;
}

int ExpeditionSink::mark_number(const std::string& mark_id) {
  auto [it, inserted] = numbers_.try_emplace(mark_id, static_cast<int>(numbers_.size()));
  return it->second;
}

std::string ExpeditionSink::mark_name(std::string_view display_name) {
  std::string name = "TT ";
  name += display_name;
  return text::utf8_prefix(name, MAX_MARK_NAME_LENGTH);
}

bool ExpeditionSink::available() const {
  return link() != nullptr;
}

std::string ExpeditionSink::unavailable_text() const {
  return "UDP not configured \u2013 open Settings to connect to Expedition.";
}

void ExpeditionSink::race_loaded(std::string_view /*race_key*/) {
  numbers_.clear();
}

SinkError ExpeditionSink::begin_course(const SinkCourse& course, bool announce) {
  // Expedition takes marks into the course last created: only a new course is sent.
  if (!announce) return std::nullopt;
  auto error = send_through(link(), [&](ExpeditionUDP& l) { return l.send_create_course(course.name); });
  if (error) return "UDP error sending CREATECOURSE: " + *error;
  return std::nullopt;
}

SinkError ExpeditionSink::send_mark(const SinkMark& mark) {
  // Numbered before the send, so a mark keeps its number even when this send fails.
  const int number = mark_number(mark.mark_id);
  auto error = send_through(link(), [&](ExpeditionUDP& l) {
    return l.send_mark(number, mark_name(mark.display_name), mark.lat, mark.lon);
  });
  if (error) return "UDP error sending mark " + text::quoted_name(mark.display_name) + ": " + *error;
  return std::nullopt;
}

std::string ExpeditionSink::summary_text(int sent, PushKind kind, std::string_view course_name) const {
  const std::string count = std::to_string(sent);
  switch (kind) {
    case PushKind::course:
      return "Sent " + count + " course mark(s) to Expedition via UDP.";
    case PushKind::all_marks:
      return "Sent " + count + " mark(s) to Expedition via UDP.";
    case PushKind::change:
      return "Sent " + count + " course mark(s) for " + std::string(course_name) + ".";
  }
  return "Sent " + count + " mark(s) to Expedition via UDP.";
}

void ExpeditionSink::heartbeat() {
  if (auto l = link()) l->send_heartbeat();
}

}  // namespace quaymark
