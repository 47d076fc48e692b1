#include "main_lite/map_moves.hpp"

#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "forwarding/mark_tracker.hpp"
#include "forwarding/race_store.hpp"

namespace quaymark {

std::string distance_text(double metres) {
  char text[32];
  if (!std::isfinite(metres)) return "\u2014";
  if (metres < geo::METRES_PER_NAUTICAL_MILE)
    std::snprintf(text, sizeof text, "%.0f m", metres);
  else
    std::snprintf(text, sizeof text, "%.2f nm", metres / geo::METRES_PER_NAUTICAL_MILE);
  return text;
}

void MarkMoves::clear() {
  marks_.clear();
  trail_points_ = 0;
  generation_.reset();
  ++revision_;
}

bool MarkMoves::observe(const RaceStore& race, double now) {
  const auto tables = race.snapshot();
  const auto latest = race.positions();  // one moment for the whole step
  if (generation_ != tables->generation) {
    clear();
    generation_ = tables->generation;
  }
  bool changed = false;
  std::unordered_set<std::string> present;
  present.reserve(tables->marks->size());
  for (const auto& [uuid, mark] : *tables->marks) {
    if (!mark) continue;
    const MarkPosition pos = RaceStore::position_in(*latest, *mark);
    if (!pos.has_position()) continue;
    present.insert(uuid);
    const geo::LatLon here{*pos.lat, *pos.lon};
    auto [entry, first] = marks_.try_emplace(uuid);
    MarkMove& move = entry->second;
    if (first) {
      move.last = here;
      continue;
    }
    // The tracker's own rule: what the outputs send again is what the window shows as a move.
    const TrackedMark seen{std::nullopt, move.last.lat, move.last.lon, std::nullopt};
    if (!has_moved(seen, here.lat, here.lon)) continue;
    if (!highlighted(uuid, now)) move.moved_from = move.last;
    add_to_trail(move, move.last, now);
    move.last = here;
    move.moved_at = now;
    changed = true;
  }
  // A course change may replace marks; what is gone is forgotten.
  if (present.size() != marks_.size()) {
    for (auto it = marks_.begin(); it != marks_.end();) {
      if (present.count(it->first) == 0) {
        trail_points_ -= it->second.trail.size();
        it = marks_.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
  }
  if (changed) ++revision_;
  return changed;
}

void MarkMoves::add_to_trail(MarkMove& move, geo::LatLon earlier, double now) {
  if (trail_points_ >= TRAIL_POINTS_IN_ALL) {
    // Full: the trails of marks that have been still for a minute go first; should that not
    // be enough, this mark's trail stops growing at its oldest end.
    for (auto& [uuid, other] : marks_) {
      if (&other == &move || !other.moved_at || now - *other.moved_at <= MOVE_HIGHLIGHT_S) continue;
      trail_points_ -= other.trail.size();
      other.trail.clear();
    }
    if (trail_points_ >= TRAIL_POINTS_IN_ALL) {
      if (move.trail.empty()) return;
      move.trail.pop_front();
      --trail_points_;
    }
  }
  move.trail.push_back(earlier);
  ++trail_points_;
  if (move.trail.size() > TRAIL_POINTS_PER_MARK) {
    move.trail.pop_front();
    --trail_points_;
  }
}

const MarkMove* MarkMoves::find(const std::string& uuid) const {
  const auto found = marks_.find(uuid);
  return found == marks_.end() ? nullptr : &found->second;
}

bool MarkMoves::highlighted(const std::string& uuid, double now) const {
  const MarkMove* move = find(uuid);
  return move != nullptr && move->moved_at && now - *move->moved_at <= MOVE_HIGHLIGHT_S;
}

std::optional<double> MarkMoves::moved_distance_m(const std::string& uuid, double now) const {
  const MarkMove* move = find(uuid);
  if (move == nullptr || !highlighted(uuid, now)) return std::nullopt;
  return geo::distance_m(move->moved_from, move->last);
}

std::string MarkMoves::moved_text(const std::string& uuid, double now) const {
  const auto metres = moved_distance_m(uuid, now);
  return metres ? "moved " + distance_text(*metres) : std::string();
}

}  // namespace quaymark
