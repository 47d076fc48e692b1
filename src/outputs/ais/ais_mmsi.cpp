#include "outputs/ais/ais_mmsi.hpp"

#include <algorithm>
#include <utility>

namespace quaymark::ais {

namespace {

constexpr int NUMBERS = 1000;

// FNV-1a, 64 bits: small, fixed and the same everywhere, which is all a stable number needs.
void add_part(std::uint64_t& hash, std::string_view part) {
  const std::string text = std::to_string(part.size()) + ":" + std::string(part);
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
}

}  // namespace

std::optional<std::string> mid_error(int mid) {
  if (mid < MIN_MID || mid > MAX_MID)
    return "The MID must be a number from " + std::to_string(MIN_MID) + " to " + std::to_string(MAX_MID) +
           ".";
  return std::nullopt;
}

std::uint32_t virtual_aid_mmsi(int mid, int index) {
  return static_cast<std::uint32_t>(990000000 + mid * 10000 + 6000 + index);
}

int preferred_index(std::string_view race_key, std::string_view mark_id) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  add_part(hash, race_key);
  add_part(hash, mark_id);
  return static_cast<int>(hash % NUMBERS);
}

void MmsiTable::reset(std::string race_key, int mid) {
  race_key_ = std::move(race_key);
  mid_ = mid;
  index_of_.clear();
  taken_.clear();
}

void MmsiTable::assign(std::vector<std::string> mark_ids) {
  std::sort(mark_ids.begin(), mark_ids.end());
  for (const auto& id : mark_ids) mmsi_of(id);
}

std::optional<std::uint32_t> MmsiTable::mmsi_of(const std::string& mark_id) {
  if (const auto found = index_of_.find(mark_id); found != index_of_.end())
    return virtual_aid_mmsi(mid_, found->second);
  if (taken_.size() >= static_cast<std::size_t>(NUMBERS)) return std::nullopt;
  int index = preferred_index(race_key_, mark_id);
  while (taken_.contains(index)) index = (index + 1) % NUMBERS;
  taken_.insert(index);
  index_of_.emplace(mark_id, index);
  return virtual_aid_mmsi(mid_, index);
}

}  // namespace quaymark::ais
