// LiveMarks: the live state of every mark of the loaded race (position, feed time, what went out
// and when), owned by the forwarder's loop, and the snapshots of positions it publishes for the
// table, the map and the GPX export. The race's records stay as the document gave them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwarding/id_map.hpp"
#include "forwarding/mark_tracker.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {

// A mark's position fields read as one consistent set.
struct MarkPosition {
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> last_update;  // wall-clock seconds of the last live report taken
  bool has_position() const { return lat.has_value() && lon.has_value(); }
};

// Positions of every mark at one moment, immutable once published: readers on any thread keep one
// for as long as they like.
class PositionTable {
 public:
  using Index = IdMap<std::size_t>;

  PositionTable() = default;
  PositionTable(std::shared_ptr<const Index> index, std::vector<MarkPosition> positions)
      : index_(std::move(index)), positions_(std::move(positions)) {}

  // The mark's position; nullptr for a mark this table does not know.
  const MarkPosition* find(std::string_view mark_id) const;

 private:
  std::shared_ptr<const Index> index_ = std::make_shared<const Index>();
  std::vector<MarkPosition> positions_;
};

// Everything the tracker keeps of one mark.
struct LiveMark {
  MarkPosition position;
  std::optional<std::uint64_t> last_ts_ms;  // feed time of the last report taken
  std::optional<double> last_sent_lat;      // what the outputs last got
  std::optional<double> last_sent_lon;
  std::optional<double> last_sent_time;  // wall-clock seconds of the last live send

  TrackedMark tracked() const { return {last_ts_ms, last_sent_lat, last_sent_lon, last_sent_time}; }
};

// Loop-only: no member may be called from another thread.
class LiveMarks {
 public:
  // A new race: every mark starts from its document position, nothing sent.
  void reset(const MarkMap& marks);
  // Marks that joined with a course change start from their document position; known ones keep
  // their live state.
  void add_new(const MarkMap& marks);

  LiveMark* find(std::string_view mark_id);
  const LiveMark* find(std::string_view mark_id) const;
  // The mark's position now, or none when it has none (or is unknown).
  MarkPosition position(std::string_view mark_id) const;

  // Runs the tracker's rules on one report and stores it unless stale; gives the decision.
  LiveDecision take(std::string_view mark_id, const LiveReport& report, bool may_send, double now,
                    double min_send_interval_s);
  // What went out: a push records the position, a live send its time as well.
  void record_sent(std::string_view mark_id, double lat, double lon, std::optional<double> at = std::nullopt);

  // The positions as they stand, as an immutable value.
  std::shared_ptr<const PositionTable> snapshot() const;

 private:
  void add(const TracTracMark& mark);

  std::shared_ptr<PositionTable::Index> index_ = std::make_shared<PositionTable::Index>();
  std::vector<LiveMark> marks_;
};

}  // namespace quaymark
