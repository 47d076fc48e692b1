/*
 * Judges one live report against what is remembered of its mark: decide strips an unbelievable
 * feed time, then tests for stale, not sendable and too soon, and the first that applies gives the
 * verdict.
 */
#include "forwarding/mark_tracker.hpp"

#include <cmath>

namespace quaymark {

bool is_stale(std::optional<std::uint64_t> last_ts_ms, std::optional<std::uint64_t> timestamp_ms) {
  return timestamp_ms && last_ts_ms && *timestamp_ms <= *last_ts_ms;
}

bool has_moved(const TrackedMark& mark, double lat, double lon, double threshold) {
  if (!mark.last_sent_lat || !mark.last_sent_lon) return true;
  return std::fabs(lat - *mark.last_sent_lat) > threshold || std::fabs(lon - *mark.last_sent_lon) > threshold;
}

std::optional<std::uint64_t> believed_timestamp(std::optional<std::uint64_t> timestamp_ms, double now) {
  if (!timestamp_ms) return std::nullopt;
  // In doubles: the stamp may be near 2^64, the clock a fraction of a second.
  const double limit_ms = now * 1000.0 + static_cast<double>(FUTURE_TIMESTAMP_LIMIT_MS);
  // With now at 1000 s the limit is 1,000,000 + 86,400,000 = 87,400,000 ms; a stamp exactly on it
  // is still believed.
  if (static_cast<double>(*timestamp_ms) > limit_ms) return std::nullopt;
  return timestamp_ms;
}

LiveVerdict decide(const TrackedMark& mark, const LiveReport& report, bool may_send, double now,
                   double min_send_interval_s) {
  const std::optional<std::uint64_t> timestamp = believed_timestamp(report.timestamp_ms, now);
  if (is_stale(mark.last_ts_ms, timestamp)) return {LiveDecision::stale, mark.last_ts_ms};
  const std::optional<std::uint64_t> last_ts = timestamp ? timestamp : mark.last_ts_ms;
  if (!may_send || !has_moved(mark, report.lat, report.lon)) return {LiveDecision::keep, last_ts};
  // With an interval of 1 s and a last send at 100.0, a move at 100.4 is held back and one at
  // 101.0 goes out.
  if (mark.last_sent_time && now - *mark.last_sent_time < min_send_interval_s)
    return {LiveDecision::hold_back, last_ts};
  return {LiveDecision::send, last_ts};
}

}  // namespace quaymark
