// A map that keeps first-insertion order; storing under a known key replaces the value in place.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quaymark {

template <class Value>
class InsertionOrderedMap {
 public:
  using Entry = std::pair<std::string, Value>;

  void put(std::string key, Value value) {
    auto [found, inserted] = index_.try_emplace(key, entries_.size());
    if (!inserted) {
      entries_[found->second].second = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
  }

  // Stores only under a key not yet present; true when it was stored.
  bool put_new(std::string key, Value value) {
    if (!index_.try_emplace(key, entries_.size()).second) return false;
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
  }

  const Value* find(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  void reserve(std::size_t count) {
    entries_.reserve(count);
    index_.reserve(count);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  // Transparent hashing lets lookups by string_view go without building a std::string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

}  // namespace quaymark
