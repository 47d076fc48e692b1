// The MMSI of each mark as a virtual aid to navigation: 99 + MID + 6 + three digits, drawn from
// the race and the mark, so that a mark keeps its number across pushes and loads of its race.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark::ais {

// The MIDs the setting takes: the ITU's regions 2 to 7.
inline constexpr int MIN_MID = 200;
inline constexpr int MAX_MID = 799;
// 200 lies below the first MID the ITU allocates (201), so no administration's own virtual aids
// (which its boats' AIS receivers may hear at the same time) can share one of our numbers; a
// crew that wants its country shown sets its own.
inline constexpr int DEFAULT_MID = 200;

// What is wrong with `mid`, as a settings text; nothing when it can be used.
std::optional<std::string> mid_error(int mid);

// 99 MID 6 `index` (0 to 999).
std::uint32_t virtual_aid_mmsi(int mid, int index);

// The three digits a mark asks for: a hash of both parts (each preceded by its length), the same
// on every machine.
int preferred_index(std::string_view race_key, std::string_view mark_id);

// The numbers given in one race. A mark whose preferred index is taken gets the next free one
// above it (after 999 comes 0); marks that arrive together are numbered in the order of their ids,
// so the same marks get the same numbers whatever the order they were handed in.
class MmsiTable {
 public:
  explicit MmsiTable(int mid = DEFAULT_MID) : mid_(mid) {}

  // A new race, or a new MID: every number is given afresh.
  void reset(std::string race_key, int mid);
  const std::string& race_key() const { return race_key_; }

  // Numbers the marks that have none yet, in the order of their ids.
  void assign(std::vector<std::string> mark_ids);
  // The mark's number, given now if it has none; nothing once all 1000 are taken.
  std::optional<std::uint32_t> mmsi_of(const std::string& mark_id);

 private:
  int mid_;
  std::string race_key_;
  std::map<std::string, int, std::less<>> index_of_;
  std::set<int> taken_;
};

}  // namespace quaymark::ais
