#include "tractrac/document/competitor_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tractrac/document/ordered_map.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

using tree::Element;
using tree::Found;
using tree::Type;

std::size_t entry_count(const Found& container) {
  if (!container) return 0;
  if (container->type() == Type::OBJECT) return tree::object_of(*container).size();
  if (container->type() == Type::ARRAY) return tree::array_of(*container).size();
  return 0;
}

// The class ids seen so far: few, so a list, with a table once there are many.
class SeenTexts {
 public:
  // True the first time `text` is seen.
  bool first_time(std::string_view text) {
    if (table_.empty()) {
      for (std::string_view seen : list_) {
        if (seen == text) return false;
      }
      list_.push_back(text);
      if (list_.size() > linear_limit) {
        for (std::string_view seen : list_) table_.put_new(seen, true);
      }
      return true;
    }
    return table_.put_new(text, true);
  }

 private:
  static constexpr std::size_t linear_limit = 16;
  std::vector<std::string_view> list_;
  InsertionOrderedMap<bool, std::string_view> table_;
};

// A set of texts viewed elsewhere, for counting distinct ones: each slot holds the view and a part
// of its hash (16 bytes), so a probe reads one place. At most half full.
class DistinctTexts {
 public:
  explicit DistinctTexts(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < expected * 2 + 2) slots *= 2;
    slots_.resize(slots);
  }
  void add(std::string_view text) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(text.data(), text.size(), text_hash(text));
  }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    const char* data = nullptr;  // nullptr: free
    std::uint32_t size = 0;
    std::uint32_t tag = 0;  // the hash's high half
  };
  static std::uint32_t tag_of(std::size_t hash) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
  }
  void place(const char* data, std::size_t size, std::size_t hash) {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.data == nullptr) {
        // Texts of a document are far below 4 GB.
        slot = Slot{data == nullptr ? "" : data, static_cast<std::uint32_t>(size), tag};
        ++count_;
        return;
      }
      if (slot.tag == tag && slot.size == size && std::memcmp(slot.data, data, size) == 0) return;
    }
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.data != nullptr)
        place(slot.data, slot.size, text_hash(std::string_view(slot.data, slot.size)));
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace

void read_competitors(const Found& competitors, std::size_t* boat_count, BoatMap* boats,
                      json::array* class_routes) {
  tree::ConvertedTexts converted;
  DistinctTexts uuids(boat_count != nullptr ? entry_count(competitors) : 0);
  if (boats != nullptr) boats->reserve(entry_count(competitors));
  SeenTexts classes;
  tree::for_each_entry(competitors, [&](Element entry) {
    if (entry.type() != Type::OBJECT) return;
    Found uuid;
    Found class_id;
    Found route;
    tree::scan_members(tree::object_of(entry),
                       {{"uuid", &uuid}, {"classId", &class_id}, {"routeUUID", &route}});
    const std::string_view uuid_text = tree::text_view(uuid, converted);
    if (!uuid_text.empty()) {
      if (boat_count != nullptr) uuids.add(uuid_text);
      if (boats != nullptr) boats->put_new(uuid_text, TracTracBoat{std::string(uuid_text)});
    }
    if (class_routes == nullptr || !tree::is_filled(class_id) || !tree::is_filled(route)) return;
    if (!classes.first_time(tree::text_view(class_id, converted))) return;
    class_routes->push_back(
        json::object{{"classId", tree::to_boost(*class_id)}, {"routeUUID", tree::to_boost(*route)}});
  });
  if (boat_count != nullptr) *boat_count = uuids.size();
}

}  // namespace quaymark
