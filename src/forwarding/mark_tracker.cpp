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

LiveDecision decide(const TrackedMark& mark, const LiveReport& report, bool may_send, double now,
                    double min_send_interval_s) {
  if (is_stale(mark.last_ts_ms, report.timestamp_ms)) return LiveDecision::stale;
  if (!may_send || !has_moved(mark, report.lat, report.lon)) return LiveDecision::keep;
  if (mark.last_sent_time && now - *mark.last_sent_time < min_send_interval_s) return LiveDecision::hold_back;
  return LiveDecision::send;
}

}  // namespace quaymark
