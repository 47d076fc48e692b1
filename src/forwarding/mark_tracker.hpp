// The mark tracker's rules: whether a live report is stale, whether the mark moved, and whether it
// goes out now or is held back by the per-mark send limit. Pure: no locks, no I/O, no clock.
#pragma once

#include <cstdint>
#include <optional>

namespace quaymark {

inline constexpr double POSITION_THRESHOLD = 0.00001;  // degrees, in latitude or longitude
// A feed time further than this past the wall clock is not believed.
inline constexpr std::uint64_t FUTURE_TIMESTAMP_LIMIT_MS = 24ULL * 60 * 60 * 1000;

// What the tracker knows of one mark before a report.
struct TrackedMark {
  std::optional<std::uint64_t> last_ts_ms;  // feed time of the last accepted report
  std::optional<double> last_sent_lat;      // what the outputs last got
  std::optional<double> last_sent_lon;
  std::optional<double> last_sent_time;  // wall-clock seconds of the last live send
};

struct LiveReport {
  double lat = 0.0;
  double lon = 0.0;
  std::optional<std::uint64_t> timestamp_ms;
};

enum class LiveDecision {
  stale,      // not newer than the last report: dropped, nothing changes
  keep,       // stored; not sent (not moved, or sending is not allowed now)
  hold_back,  // stored; moved, but the mark was sent less than the limit ago
  send,       // stored and sent
};

// What a report does, and the mark's feed time once it is stored (unchanged when stale).
struct LiveVerdict {
  LiveDecision decision = LiveDecision::keep;
  std::optional<std::uint64_t> last_ts_ms;
};

// A report is stale when both it and the mark carry a feed time and it is not later.
bool is_stale(std::optional<std::uint64_t> last_ts_ms, std::optional<std::uint64_t> timestamp_ms);

// The feed time as believed at wall-clock `now` (seconds): none when it lies more than a day ahead,
// so that one wild time stamp cannot make every later report of the mark stale.
std::optional<std::uint64_t> believed_timestamp(std::optional<std::uint64_t> timestamp_ms, double now);

// Moved means away from what the outputs last got (never sent counts as moved), so a move held
// back by the send limit still goes out at the mark's next report.
bool has_moved(const TrackedMark& mark, double lat, double lon, double threshold = POSITION_THRESHOLD);

// `may_send`: the stored history is in, the mark is on the course (or there is no course), and an
// output is available. `now` is wall-clock seconds. A report whose feed time is not believed counts
// as one without a feed time: never stale, its position taken, the mark's feed time kept.
LiveVerdict decide(const TrackedMark& mark, const LiveReport& report, bool may_send, double now,
                   double min_send_interval_s);

}  // namespace quaymark
