/*
 * Reads values out of simdjson's parsed tree and converts them to text, reals or Boost.JSON
 * values. Lookups return elements that refer to the tree, so they are usable only while the parsed
 * document lives, whereas texts and Boost.JSON values are copies. Lookup, member listing and
 * conversion follow one rule for repeated keys, that the last value counts, so a reader sees the
 * same data by whichever way it goes. A lookup that finds nothing gives an empty result, which the
 * text and real conversions accept.
 */
#include "tractrac/document/document_tree.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tractrac/document/json_util.hpp"
#include "tractrac/document/ordered_map.hpp"

namespace quaymark::tree {

namespace json = boost::json;

// Walks the whole object on each call, so a reader that wants many keys of a large object does
// better with one pass over its members.
Found member(Element value, std::string_view key) {
  if (value.type() != Type::OBJECT) return std::nullopt;
  Found found;
  for (simdjson::dom::key_value_pair entry : object_of(value)) {
    // No early exit after a match: in {"a":1,"b":2,"a":3} the key "a" must give 3.
    if (entry.key == key) found = entry.value;
  }
  return found;
}

std::vector<simdjson::dom::key_value_pair> distinct_members(simdjson::dom::object object) {
  std::vector<simdjson::dom::key_value_pair> members;
  members.reserve(object.size());
  for (simdjson::dom::key_value_pair entry : object) members.push_back(entry);
  if (members.size() < 2) return members;

  // An open-addressing table of member positions (plus one; 0 is free), at most a quarter full.
  std::size_t slots = 8;
  while (slots < members.size() * 4) slots *= 2;
  // The slot count is a power of two, so the mask wraps a position: 3 members ask for 12 slots and
  // get 16, with mask 15. The free slots also guarantee that probing ends.
  const std::size_t mask = slots - 1;
  std::vector<std::uint32_t> table(slots, 0);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const simdjson::dom::key_value_pair entry = members[i];
    std::size_t at = text_hash(entry.key) & mask;
    while (table[at] != 0 && members[table[at] - 1].key != entry.key) at = (at + 1) & mask;
    if (table[at] != 0) {
      members[table[at] - 1].value = entry.value;  // a later duplicate: its value, the first place
      continue;
    }
    // Compacts in place. `kept` never exceeds `i`, so only entries already read are overwritten,
    // and the table refers to the new positions.
    members[kept] = entry;
    table[at] = static_cast<std::uint32_t>(++kept);
  }
  // Keys a, b, a leave `kept` at 2; the third entry, whose value has moved to the first place, is
  // cut off.
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  return members;
}

// A quick test by hash alone. False proves that the keys are distinct; true may also come from two
// different keys with the same hash, so the caller must still compare the keys themselves.
bool may_repeat_keys(simdjson::dom::object object) {
  const std::size_t count = object.size();
  if (count < 2) return false;
  // The keys' full hashes in an open-addressing table at most half full; 0 marks a free slot.
  std::size_t slots = 8;
  while (slots < count * 2) slots *= 2;
  const std::size_t mask = slots - 1;
  std::vector<std::uint64_t> table(slots, 0);
  for (simdjson::dom::key_value_pair entry : object) {
    // Setting the lowest bit keeps a hash from being 0, the mark of a free slot. It makes hashes
    // that differ only in that bit look equal, which can cause a needless true but not a wrong
    // false.
    const std::uint64_t hash = text_hash(entry.key) | 1;
    std::size_t at = hash & mask;
    for (; table[at] != 0; at = (at + 1) & mask) {
      if (table[at] == hash) return true;
    }
    table[at] = hash;
  }
  return false;
}

std::optional<simdjson::dom::array> array_member(Element value, std::string_view key) {
  const Found found = member(value, key);
  // The last value of a repeated key decides, even if an earlier one was an array.
  if (!found || found->type() != Type::ARRAY) return std::nullopt;
  return array_of(*found);
}

Found filled_else(Element object, std::string_view first, std::string_view second) {
  Found a = member(object, first);
  if (is_filled(a)) return a;
  // Returned unchecked: it may be absent or unfilled, so the caller has to test it.
  return member(object, second);
}

std::string as_text(const Found& value) {
  if (!value) return {};
  switch (value->type()) {
    // A null gives the same empty text as an absent value or an empty string; callers cannot tell
    // them apart here.
    case Type::NULL_VALUE:
      return {};
    case Type::BOOL:
      // The type was just tested by the switch, which is what allows the unchecked access here and
      // in the other cases.
      return value->get_bool().value_unsafe() ? "True" : "False";
    case Type::INT64:
      return std::to_string(value->get_int64().value_unsafe());
    case Type::UINT64:
      return std::to_string(value->get_uint64().value_unsafe());
    case Type::DOUBLE:
      return real_as_text(value->get_double().value_unsafe());
    case Type::STRING:
      return std::string(string_of(*value));
    case Type::ARRAY:
    case Type::OBJECT:
      // Rare (an id that is a list): written as Boost.JSON writes it, as before.
      return json::serialize(to_boost(*value));
  }
  return {};
}

std::optional<double> as_real(const Found& value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case Type::INT64:
      // Integers beyond 2^53 may be rounded to the nearest double.
      return static_cast<double>(value->get_int64().value_unsafe());
    case Type::UINT64:
      return static_cast<double>(value->get_uint64().value_unsafe());
    case Type::DOUBLE: {
      // A number beyond the range of a real, such as 1e400, is an infinity: no usable position.
      const double number = value->get_double().value_unsafe();
      if (!std::isfinite(number)) return std::nullopt;
      return number;
    }
    case Type::STRING:
      return real_from_text(string_of(*value));
    default:
      return std::nullopt;
  }
}

// Copies a subtree depth first, handing the same storage to every level. The recursion goes as
// deep as the tree, which the parser's depth limit bounds.
json::value to_boost(Element value, const json::storage_ptr& storage) {
  switch (value.type()) {
    case Type::NULL_VALUE:
      return json::value(nullptr, storage);
    case Type::BOOL:
      return json::value(value.get_bool().value_unsafe(), storage);
    case Type::INT64:
      return json::value(value.get_int64().value_unsafe(), storage);
    case Type::UINT64:
      return json::value(value.get_uint64().value_unsafe(), storage);
    case Type::DOUBLE:
      return json::value(value.get_double().value_unsafe(), storage);
    case Type::STRING:
      return json::value(json::string_view(string_of(value)), storage);
    case Type::ARRAY: {
      const simdjson::dom::array elements = array_of(value);
      json::array out(storage);
      // Reserving matters with an arena that takes nothing back: each regrowth would leave the old
      // block held until the end.
      out.reserve(elements.size());
      for (Element element : elements) out.push_back(to_boost(element, storage));
      return json::value(std::move(out));
    }
    case Type::OBJECT: {
      const simdjson::dom::object members = object_of(value);
      json::object out(storage);
      out.reserve(members.size());
      // A later duplicate replaces the value and keeps the first place, as Boost.JSON's parser does.
      for (simdjson::dom::key_value_pair entry : members) {
        out.insert_or_assign(json::string_view(entry.key), to_boost(entry.value, storage));
      }
      // The container is moved and keeps its storage, so its members are not copied again.
      return json::value(std::move(out));
    }
  }
  return json::value(nullptr, storage);
}

}  // namespace quaymark::tree
