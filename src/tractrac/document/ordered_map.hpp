// A map that keeps first-insertion order; storing under a known key replaces the value in place.
// Keys are texts: owned ones, or views (std::string_view) for a map that lives no longer than what
// they view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace quaymark {

// A fast hash of a text for the tables of the readers (wyhash's way: 16 bytes a step, each pair of
// words folded by a 64 x 64 -> 128-bit multiplication). Like std::hash, it is not keyed.
namespace hash_detail {

inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  std::uint64_t high = 0;
  const std::uint64_t low = _umul128(a, b, &high);
  return low ^ high;
#else
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#endif
}

inline std::uint64_t load8(const char* at) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, at, 8);
  return word;
}

// Up to seven bytes, as a word.
inline std::uint64_t load_short(const char* at, std::size_t count) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, at, count);
  return word;
}

constexpr std::uint64_t K0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t K1 = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t K2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace hash_detail

inline std::size_t text_hash(std::string_view text) noexcept {
  using namespace hash_detail;
  const char* at = text.data();
  std::size_t left = text.size();
  std::uint64_t seed = K0 ^ (left * K1);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (left >= 16) {
    for (; left > 16; at += 16, left -= 16) seed = fold(load8(at) ^ K1, load8(at + 8) ^ seed);
    // The last 16 bytes, overlapping what came before.
    a = load8(at + left - 16);
    b = load8(at + left - 8);
  } else if (left >= 8) {
    a = load8(at);
    b = load8(at + left - 8);
  } else {
    a = load_short(at, left);
  }
  return static_cast<std::size_t>(fold(K1 ^ text.size(), fold(a ^ K1, b ^ seed) ^ K2));
}

template <class Value, class Key = std::string>
class InsertionOrderedMap {
 public:
  using Entry = std::pair<Key, Value>;

  void put(Key key, Value value) {
    std::size_t hash = hash_of(key);
    std::size_t slot = slots_.empty() ? 0 : slot_of(key, hash);
    if (!slots_.empty() && slots_[slot] != 0) {
      // The key too: a view then views what the new value holds.
      entries_[slots_[slot] - 1] = Entry(std::move(key), std::move(value));
      return;
    }
    add(std::move(key), hash, std::move(value), slot);
  }

  // Stores only under a key not yet present, copying the key only then; true when it was stored.
  bool put_new(std::string_view key, Value value) {
    std::size_t hash = hash_of(key);
    std::size_t slot = slots_.empty() ? 0 : slot_of(key, hash);
    if (!slots_.empty() && slots_[slot] != 0) return false;
    add(Key(key), hash, std::move(value), slot);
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
  static std::size_t hash_of(std::string_view key) noexcept { return text_hash(key); }

  // Whether a table of `slots` holds `count` entries at most half full (short probes), with a free
  // slot left that ends every probe.
  static bool roomy(std::size_t slots, std::size_t count) { return slots / 2 >= count + 1; }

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
  void add(Key key, std::size_t hash, Value value, std::size_t slot) {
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
