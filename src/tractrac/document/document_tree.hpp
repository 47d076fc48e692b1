// The value rules of json_util.hpp on a parsed race document's tree, for the readers: members and
// one-pass scans of them, the notion filled, text and numeric forms, the rule for duplicate members.
#pragma once

#include <cstddef>
#include <cstring>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>
#include <boost/json.hpp>

#include "tractrac/document/document_parse.hpp"

namespace quaymark {

struct RaceDocument::Tree {
  simdjson::dom::document dom;
};

namespace tree {

using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;
// A member that may be missing.
using Found = std::optional<Element>;

inline Element root_of(const RaceDocument& document) {
  return document.tree().dom.root();
}

// The value as what the caller has seen it to be (its type). value() rather than value_unsafe():
// the check is one branch, and without it the compiler sees a path to a null tree.
inline simdjson::dom::object object_of(Element value) {
  return value.get_object().value();
}
inline simdjson::dom::array array_of(Element value) {
  return value.get_array().value();
}
inline std::string_view string_of(Element value) {
  return value.get_string().value();
}

// Duplicate members. simdjson keeps every member of an object, Boost.JSON (and so every rule the
// readers had) only the last value of a key, at the place of its first occurrence. Lookups take
// the last match; walks over an object's values go through distinct_members.

// The member `key` of `value` when it is an object holding it (the last of several); otherwise none.
Found member(Element value, std::string_view key);

// Key comparison for the scans of the readers: inlined with a constant name, the length test and
// the comparison of known size are a few instructions.
inline bool is_key(std::string_view key, std::string_view name) {
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

// A member that a scan takes: its key, and where its value goes.
struct Wanted {
  std::string_view key;
  Found* value;
};

// Takes the wanted members of an object in one pass, a later duplicate replacing an earlier one as
// member() finds it; `each(key, value)` sees every member as well.
template <std::size_t N, class Each>
void scan_members(simdjson::dom::object object, const Wanted (&wanted)[N], Each&& each) {
  for (simdjson::dom::key_value_pair entry : object) {
    const std::string_view key = entry.key;
    for (const Wanted& slot : wanted) {
      if (is_key(key, slot.key)) {
        *slot.value = entry.value;
        break;
      }
    }
    each(key, entry.value);
  }
}
template <std::size_t N>
void scan_members(simdjson::dom::object object, const Wanted (&wanted)[N]) {
  scan_members(object, wanted, [](std::string_view, Element) {});
}

// The members of an object as Boost.JSON keeps them: each key once, at its first place, with the
// value of its last occurrence.
std::vector<simdjson::dom::key_value_pair> distinct_members(simdjson::dom::object object);

// False when no key of the object occurs twice (true when one may: equal hashes of two keys).
bool may_repeat_keys(simdjson::dom::object object);

// Calls visit(element) for each value of an object (as distinct_members gives them) or each element
// of an array; nothing for anything else.
template <class Visit>
void for_each_entry(const Found& container, Visit&& visit) {
  if (!container) return;
  if (container->type() == Type::ARRAY) {
    for (Element element : array_of(*container)) visit(element);
  } else if (container->type() == Type::OBJECT) {
    const simdjson::dom::object object = object_of(*container);
    // Keys almost never repeat: then the members are walked as they stand.
    if (!may_repeat_keys(object)) {
      for (const simdjson::dom::key_value_pair entry : object) visit(entry.value);
      return;
    }
    for (const simdjson::dom::key_value_pair& entry : distinct_members(object)) visit(entry.value);
  }
}

// The member `key` of `value` when it holds an array, else none.
std::optional<simdjson::dom::array> array_member(Element value, std::string_view key);

// True when the value is present and not null, false, zero, "", [] or {}.
inline bool is_filled(const Found& value) {
  if (!value) return false;
  switch (value->type()) {
    case Type::NULL_VALUE:
      return false;
    case Type::BOOL:
      return value->get_bool().value();
    case Type::INT64:
      return value->get_int64().value() != 0;
    case Type::UINT64:
      return value->get_uint64().value() != 0;
    case Type::DOUBLE:
      return value->get_double().value() != 0.0;
    case Type::STRING:
      return value->get_string_length().value() != 0;
    case Type::ARRAY:
      return array_of(*value).begin() != array_of(*value).end();
    case Type::OBJECT:
      return object_of(*value).begin() != object_of(*value).end();
  }
  return false;
}

// The value of `first` when filled, else the value of `second` (possibly none).
Found filled_else(Element object, std::string_view first, std::string_view second);

// A value taken as text, as json_util's as_text does.
std::string as_text(const Found& value);

// Texts that are not in the document (numbers, true and false, arrays and objects written out),
// kept while a reader's pass needs views of them.
class ConvertedTexts {
 public:
  std::string_view keep(std::string text) { return texts_.emplace_front(std::move(text)); }

 private:
  std::forward_list<std::string> texts_;  // nodes never move, so views of them stay valid
};

// The text form as a view: a string's own characters, anything else converted into `converted`.
inline std::string_view text_view(const Found& value, ConvertedTexts& converted) {
  if (!value || value->type() == Type::NULL_VALUE) return {};
  if (value->type() == Type::STRING) return string_of(*value);
  return converted.keep(as_text(value));
}

// A number, or a string holding a decimal number, as a finite real, as json_util's as_real does.
std::optional<double> as_real(const Found& value);

// The value as a Boost.JSON value on `storage`, duplicate members as Boost.JSON keeps them.
boost::json::value to_boost(Element value, const boost::json::storage_ptr& storage = {});

}  // namespace tree
}  // namespace quaymark
