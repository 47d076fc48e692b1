// PendingMoves: live reports handed from the feed thread to the forwarder's loop. The feed adds
// and goes back to its socket; the loop takes the whole batch at once, so a flood of moves costs
// one wake-up per batch, and two reports of one mark whose order is plain from their feed times
// travel as the one that counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forwarding/id_map.hpp"
#include "forwarding/mark_tracker.hpp"

namespace quaymark {

struct PendingMove {
  std::string mark_id;
  LiveReport report;
  std::uint64_t generation = 0;  // of the race the report was taken for
};

// Safe for one adding thread and one taking thread at once.
class PendingMoves {
 public:
  // A batch holds at most this many reports; past it, a mark's newest report replaces its last
  // waiting one whatever their times (a mark with none waiting waits for its next), so a loop
  // that falls behind never makes the feed hold more.
  static constexpr std::size_t MAX_BATCH = 65536;

  // Adds a report taken at wall-clock `now` (seconds). True when the batch was empty: the caller
  // then asks the loop to take it.
  bool add(std::string_view mark_id, const LiveReport& report, std::uint64_t generation, double now);
  // The batch in the order the reports came, emptied.
  std::vector<PendingMove> take();

 private:
  std::mutex mutex_;
  std::vector<PendingMove> batch_;
  // Where each mark's last report stands in the batch.
  IdMap<std::size_t> last_of_;
};

}  // namespace quaymark
