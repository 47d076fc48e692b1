// Map-item id to the ordered ids of its positioned items: the table the course is built from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tractrac/document/ordered_map.hpp"

namespace quaymark {

// Every text of the table lives in one block, so a table costs a few allocations whatever the
// number of map items, and its views stay valid as long as the table (moving it included).
// Look-ups read as those of a map: find(id) is end() or an entry whose `second` lists the ids.
class MapItemIndex {
 public:
  using Ids = std::span<const std::string_view>;
  using value_type = std::pair<std::string_view, Ids>;
  using const_iterator = const value_type*;

  // Collects the entries while the texts they view (a parsed document's) are alive; a later entry
  // under the same id replaces the ids of an earlier one and keeps its place.
  class Builder {
   public:
    void reserve(std::size_t map_items) { entries_.reserve(map_items); }
    // The ids of the next entry are added one by one after it is begun.
    void begin(std::string_view id) { current_ = Pending{id, ids_.size(), 0}; }
    void add_id(std::string_view id) {
      ids_.push_back(id);
      ++current_.count;
    }
    void end() { entries_.put(current_.id, current_); }
    MapItemIndex build() const;

   private:
    struct Pending {
      std::string_view id;
      std::size_t first = 0;
      std::size_t count = 0;
    };
    std::vector<std::string_view> ids_;
    Pending current_;
    InsertionOrderedMap<Pending, std::string_view> entries_;
  };

  MapItemIndex() = default;
  MapItemIndex(MapItemIndex&&) noexcept = default;
  MapItemIndex& operator=(MapItemIndex&&) noexcept = default;
  MapItemIndex(const MapItemIndex&) = delete;
  MapItemIndex& operator=(const MapItemIndex&) = delete;

  const_iterator find(std::string_view id) const {
    const std::size_t* at = positions_.find(id);
    return at == nullptr ? end() : entries_.data() + *at;
  }
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::unique_ptr<char[]> text_;
  std::vector<std::string_view> ids_;
  std::vector<value_type> entries_;
  InsertionOrderedMap<std::size_t, std::string_view> positions_;  // id to its entry
};

inline MapItemIndex MapItemIndex::Builder::build() const {
  MapItemIndex index;
  std::size_t size = 0;
  std::size_t id_count = 0;
  for (const auto& [id, pending] : entries_) {
    size += id.size();
    for (std::size_t i = 0; i < pending.count; ++i) size += ids_[pending.first + i].size();
    id_count += pending.count;
  }
  index.text_ = std::make_unique_for_overwrite<char[]>(size == 0 ? 1 : size);
  char* at = index.text_.get();
  auto keep = [&at](std::string_view text) {
    std::copy(text.begin(), text.end(), at);
    const std::string_view kept(at, text.size());
    at += text.size();
    return kept;
  };
  index.ids_.reserve(id_count);
  index.entries_.reserve(entries_.size());
  index.positions_.reserve(entries_.size());
  for (const auto& [id, pending] : entries_) {
    const std::size_t first = index.ids_.size();
    const std::string_view kept_id = keep(id);
    for (std::size_t i = 0; i < pending.count; ++i) index.ids_.push_back(keep(ids_[pending.first + i]));
    index.entries_.emplace_back(kept_id, Ids());
    index.positions_.put(kept_id, index.entries_.size() - 1);
    index.entries_.back().second = Ids(index.ids_.data() + first, pending.count);
  }
  return index;
}

}  // namespace quaymark
