// The mark tracker's rules: whether a live report is stale, whether the mark moved, and whether it
// goes out now or is held back by the per-mark send limit. Pure: no locks, no I/O, no clock.
#pragma once

#include <cstdint>
#include <optional>

namespace quaymark {

inline constexpr double POSITION_THRESHOLD = 0.00001;  // degrees, in latitude or longitude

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

// A report is stale when both it and the mark carry a feed time and it is not later.
bool is_stale(std::optional<std::uint64_t> last_ts_ms, std::optional<std::uint64_t> timestamp_ms);

// Moved means away from what the outputs last got (never sent counts as moved), so a move held
// back by the send limit still goes out at the mark's next report.
bool has_moved(const TrackedMark& mark, double lat, double lon, double threshold = POSITION_THRESHOLD);

// `may_send`: the stored history is in, the mark is on the course (or there is no course), and an
// output is available. `now` is wall-clock seconds.
LiveDecision decide(const TrackedMark& mark, const LiveReport& report, bool may_send, double now,
                    double min_send_interval_s);

}  // namespace quaymark
