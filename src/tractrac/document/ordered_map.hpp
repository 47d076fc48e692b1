// A map that keeps first-insertion order; storing under a known key replaces the value in place.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quaymark {

template <class Value>
class InsertionOrderedMap {
 public:
  using Entry = std::pair<std::string, Value>;

  void put(std::string key, Value value) {
    std::size_t hash = hash_of(key);
    std::size_t slot = slots_.empty() ? 0 : slot_of(key, hash);
    if (!slots_.empty() && slots_[slot] != 0) {
      entries_[slots_[slot] - 1].second = std::move(value);
      return;
    }
    add(std::move(key), hash, std::move(value), slot);
  }

  // Stores only under a key not yet present, copying the key only then; true when it was stored.
  bool put_new(std::string_view key, Value value) {
    std::size_t hash = hash_of(key);
    std::size_t slot = slots_.empty() ? 0 : slot_of(key, hash);
    if (!slots_.empty() && slots_[slot] != 0) return false;
    add(std::string(key), hash, std::move(value), slot);
    return true;
  }

  const Value* find(std::string_view key) const {
    std::size_t at = position_of(key, hash_of(key));
    return at == 0 ? nullptr : &entries_[at - 1].second;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  void reserve(std::size_t count) {
    entries_.reserve(count);
    hashes_.reserve(count);
    if (!roomy(slots_.size(), count)) rebuild(slots_for(count));
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  // The index is an open-addressing table of entry positions (plus one; 0 is a free slot), so a
  // key is stored once, in its entry, and adding an entry allocates nothing but amortised growth.
  static std::size_t hash_of(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

  // Whether a table of `slots` holds `count` entries at most three quarters full, with a free slot
  // left that ends every probe.
  static bool roomy(std::size_t slots, std::size_t count) { return slots / 4 * 3 >= count + 1; }

  // The smallest power of two, at least 16, that is roomy for `count` entries.
  static std::size_t slots_for(std::size_t count) {
    std::size_t slots = 16;
    while (!roomy(slots, count)) slots *= 2;
    return slots;
  }

  // The slot holding `key`, or the free slot where it would go; the table must not be empty.
  std::size_t slot_of(std::string_view key, std::size_t hash) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      std::size_t held = slots_[at];
      if (held == 0 || (hashes_[held - 1] == hash && entries_[held - 1].first == key)) return at;
    }
  }

  // The position of `key` in the entries plus one, or 0 when it is not there.
  std::size_t position_of(std::string_view key, std::size_t hash) const {
    return slots_.empty() ? 0 : slots_[slot_of(key, hash)];
  }

  // Adds an entry under a key that is not present; `slot` is the free slot that the probe for it
  // ended on (ignored while there is no table).
  void add(std::string key, std::size_t hash, Value value, std::size_t slot) {
    if (!roomy(slots_.size(), entries_.size() + 1)) {
      rebuild(slots_for(entries_.size() + 1));
      slot = slot_of(key, hash);
    }
    entries_.emplace_back(std::move(key), std::move(value));
    hashes_.push_back(hash);
    slots_[slot] = entries_.size();
  }

  void rebuild(std::size_t slots) {
    slots_.assign(slots, 0);
    std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      std::size_t at = hashes_[i] & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = i + 1;
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::size_t> hashes_;  // of each entry's key, for probing and growth
  std::vector<std::size_t> slots_;
};

}  // namespace quaymark
