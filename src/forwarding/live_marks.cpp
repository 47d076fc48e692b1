#include "forwarding/live_marks.hpp"

#include <utility>

namespace quaymark {

const MarkPosition* PositionTable::find(std::string_view mark_id) const {
  const auto found = index_->find(mark_id);
  if (found == index_->end() || found->second >= positions_.size()) return nullptr;
  return &positions_[found->second];
}

void LiveMarks::reset(const MarkMap& marks) {
  index_ = std::make_shared<PositionTable::Index>();
  marks_.clear();
  marks_.reserve(marks.size());
  index_->reserve(marks.size());
  for (const auto& entry : marks) add(*entry.second);
}

void LiveMarks::add_new(const MarkMap& marks) {
  bool copied = false;
  for (const auto& entry : marks) {
    if (index_->contains(entry.second->uuid)) continue;
    // Published tables share the index: a new mark gets a new index, never an edited one.
    if (!copied) {
      index_ = std::make_shared<PositionTable::Index>(*index_);
      copied = true;
    }
    add(*entry.second);
  }
}

void LiveMarks::add(const TracTracMark& mark) {
  if (!index_->emplace(mark.uuid, marks_.size()).second) return;
  LiveMark live;
  live.position.lat = mark.lat;
  live.position.lon = mark.lon;
  marks_.push_back(std::move(live));
}

LiveMark* LiveMarks::find(std::string_view mark_id) {
  const auto found = index_->find(mark_id);
  return found == index_->end() ? nullptr : &marks_[found->second];
}

const LiveMark* LiveMarks::find(std::string_view mark_id) const {
  const auto found = index_->find(mark_id);
  return found == index_->end() ? nullptr : &marks_[found->second];
}

MarkPosition LiveMarks::position(std::string_view mark_id) const {
  const LiveMark* mark = find(mark_id);
  return mark ? mark->position : MarkPosition{};
}

LiveDecision LiveMarks::take(std::string_view mark_id, const LiveReport& report, bool may_send, double now,
                             double min_send_interval_s) {
  LiveMark* mark = find(mark_id);
  if (mark == nullptr) return LiveDecision::stale;
  const LiveVerdict verdict = decide(mark->tracked(), report, may_send, now, min_send_interval_s);
  if (verdict.decision == LiveDecision::stale) return verdict.decision;
  mark->position = MarkPosition{report.lat, report.lon, now};
  mark->last_ts_ms = verdict.last_ts_ms;
  return verdict.decision;
}

void LiveMarks::record_sent(std::string_view mark_id, double lat, double lon, std::optional<double> at) {
  LiveMark* mark = find(mark_id);
  if (mark == nullptr) return;
  mark->last_sent_lat = lat;
  mark->last_sent_lon = lon;
  if (at) mark->last_sent_time = at;
}

std::shared_ptr<const PositionTable> LiveMarks::snapshot() const {
  std::vector<MarkPosition> positions;
  positions.reserve(marks_.size());
  for (const auto& mark : marks_) positions.push_back(mark.position);
  return std::make_shared<const PositionTable>(index_, std::move(positions));
}

}  // namespace quaymark
