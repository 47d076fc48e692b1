// What moved: each mark's positions as the window saw them, the trail of its earlier positions and
// the minute after each move in which the map and the marks table show it highlighted, with the
// distance it moved. Fed on every refresh of the window; plain C++, UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "geo/geometry.hpp"

namespace quaymark {

class RaceStore;

// How long a mark stays highlighted after a move, in seconds.
inline constexpr double MOVE_HIGHLIGHT_S = 60.0;
// Earlier positions kept per mark, and in all: a feed that moves every mark all the time cannot
// make the trails grow without end.
inline constexpr std::size_t TRAIL_POINTS_PER_MARK = 24;
inline constexpr std::size_t TRAIL_POINTS_IN_ALL = 20'000;

struct MarkMove {
  geo::LatLon last;                // the position last seen
  std::deque<geo::LatLon> trail;   // earlier positions, oldest first
  std::optional<double> moved_at;  // wall-clock seconds of the last move
  geo::LatLon moved_from;          // where the current run of moves began
};

class MarkMoves {
 public:
  // Notes every mark's position at `now` (seconds since the epoch). A move is what the outputs
  // count as one (the tracker's threshold); a mark's first position is not a move. A new race
  // forgets what the last one did. Returns true when a mark moved or a trail changed.
  bool observe(const RaceStore& race, double now);
  void clear();

  // The mark's record; null for a mark never seen with a position.
  const MarkMove* find(const std::string& uuid) const;
  // Within a minute of the mark's last move.
  bool highlighted(const std::string& uuid, double now) const;
  // From where the run of moves began to where the mark is now, while it is highlighted.
  std::optional<double> moved_distance_m(const std::string& uuid, double now) const;
  // "moved 152 m" (or "moved 1.24 nm" from a mile on) while the mark is highlighted; else empty.
  std::string moved_text(const std::string& uuid, double now) const;

  std::size_t trail_points() const { return trail_points_; }
  // Counts every observe() that changed anything, so that the views can tell what is new.
  std::uint64_t revision() const { return revision_; }

 private:
  void add_to_trail(MarkMove& move, geo::LatLon earlier, double now);

  std::optional<std::uint64_t> generation_;
  std::unordered_map<std::string, MarkMove> marks_;
  std::size_t trail_points_ = 0;
  std::uint64_t revision_ = 0;
};

// "152 m" below a nautical mile, "1.24 nm" from one on.
std::string distance_text(double metres);

}  // namespace quaymark
