#include "forwarding/pending_moves.hpp"

namespace quaymark {

namespace {

// The tracker would drop `later` after `earlier` as stale, or take `later` over `earlier` as
// newer, without anything of `earlier` counting: both carry feed times it believes. Then only
// one of the two needs to travel.
bool ordered_by_feed_time(const LiveReport& earlier, const LiveReport& later, double now) {
  return believed_timestamp(earlier.timestamp_ms, now) && believed_timestamp(later.timestamp_ms, now);
}

}  // namespace

bool PendingMoves::add(std::string_view mark_id, const LiveReport& report, std::uint64_t generation,
                       double now) {
  std::lock_guard lock(mutex_);
  const bool was_empty = batch_.empty();
  const auto found = last_of_.find(mark_id);
  if (found != last_of_.end()) {
    PendingMove& waiting = batch_[found->second];
    if (waiting.generation == generation && ordered_by_feed_time(waiting.report, report, now)) {
      // The older of the two never shows: the later one carries the mark's newest state.
      if (*report.timestamp_ms > *waiting.report.timestamp_ms) waiting.report = report;
      return was_empty;
    }
    if (batch_.size() >= MAX_BATCH) {
      waiting = PendingMove{waiting.mark_id, report, generation};
      return was_empty;
    }
  }
  // A full batch holds a report of a great many marks already; the loop takes it before long,
  // and this mark's next report travels then.
  if (batch_.size() >= MAX_BATCH) return was_empty;
  last_of_.insert_or_assign(std::string(mark_id), batch_.size());
  batch_.push_back(PendingMove{std::string(mark_id), report, generation});
  return was_empty;
}

std::vector<PendingMove> PendingMoves::take() {
  std::lock_guard lock(mutex_);
  last_of_.clear();
  std::vector<PendingMove> out;
  out.swap(batch_);
  return out;
}

}  // namespace quaymark
