#include "tractrac/document/readers.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geo/globe.hpp"
#include "text/ascii.hpp"
#include "text/link.hpp"
#include "text/outside.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"
#include "tractrac/document/course_reader.hpp"
#include "tractrac/document/document_tree.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

using tree::Element;
using tree::Found;
using tree::Type;

// Key comparison for the walks below: inlined with a constant name, the length test and the
// comparison of known size are a few instructions.
inline bool is_key(std::string_view key, std::string_view name) {
  return key.size() == name.size() && std::memcmp(key.data(), name.data(), name.size()) == 0;
}

// The host name of a link in lower case, without user information and port; empty when the link
// has no host or Python's urlsplit would refuse it (an unpaired bracket in its authority).
std::string host_of(std::string_view link) {
  const text::LinkParts parts = text::split_link(link);
  if (!parts.has_authority || !parts.paired_brackets) return {};
  return text::lower_ascii(parts.host);
}

// --- Members ------------------------------------------------------------------------------------
// Each walk takes the members it needs from one pass over an object; a later duplicate replaces an
// earlier one, as a lookup (tree::member) finds it.

// The members of the top level that the readers use; the members the session keeps go to `kept`.
struct TopMembers {
  Found map_items;
  Found competitors;
  Found classes;
  Found dataservers;
};

constexpr std::array<std::string_view, 7> KEPT_WHOLE = {
    "raceName", "eventName", "parameters", "eventType", "dataservers", "routes", "raceDefaultRouteUUID"};

TopMembers top_members(const RaceDocument& document, json::object* kept) {
  TopMembers found;
  const Element root = tree::root_of(document);
  if (root.type() != Type::OBJECT) return found;
  for (simdjson::dom::key_value_pair member : tree::object_of(root)) {
    const std::string_view key = member.key;
    if (is_key(key, "mapItems")) {
      found.map_items = member.value;
    } else if (is_key(key, "competitors")) {
      found.competitors = member.value;
    } else if (is_key(key, "classes")) {
      found.classes = member.value;
    } else if (is_key(key, "dataservers")) {
      found.dataservers = member.value;
    }
    if (kept != nullptr) {
      for (std::string_view name : KEPT_WHOLE) {
        if (is_key(key, name)) kept->insert_or_assign(name, tree::to_boost(member.value));
      }
    }
  }
  return found;
}

struct Position {
  std::optional<double> lat;
  std::optional<double> lon;
  bool complete() const { return lat.has_value() && lon.has_value(); }
};

// The members of an object that may hold a position.
struct PositionMembers {
  Found x;
  Found y;
  Found lat;
  Found lon;
  Found lng;

  void note(std::string_view key, Element value) {
    if (is_key(key, "x")) {
      x = value;
    } else if (is_key(key, "y")) {
      y = value;
    } else if (is_key(key, "lat")) {
      lat = value;
    } else if (is_key(key, "lon")) {
      lon = value;
    } else if (is_key(key, "lng")) {
      lng = value;
    }
  }
};

PositionMembers position_members(simdjson::dom::object source) {
  PositionMembers found;
  for (simdjson::dom::key_value_pair member : source) found.note(member.key, member.value);
  return found;
}

// The members of a positioned item that the mark reader uses.
struct ItemMembers {
  PositionMembers position;  // the item's own x, y, lat, lon and lng
  Found uuid;
  Found name;
  Found is_static;
  Found positions;
  Found target_position;
};

ItemMembers item_members(simdjson::dom::object item) {
  ItemMembers found;
  for (simdjson::dom::key_value_pair member : item) {
    const std::string_view key = member.key;
    if (is_key(key, "uuid")) {
      found.uuid = member.value;
    } else if (is_key(key, "name")) {
      found.name = member.value;
    } else if (is_key(key, "isStatic")) {
      found.is_static = member.value;
    } else if (is_key(key, "positions")) {
      found.positions = member.value;
    } else if (is_key(key, "target_position")) {
      found.target_position = member.value;
    } else {
      found.position.note(key, member.value);
    }
  }
  return found;
}

// The members of a map item that the readers use.
struct MapItemMembers {
  Found uuid;
  Found name;
  Found short_name;
  Found positioned_items;
};

MapItemMembers map_item_members(simdjson::dom::object item) {
  MapItemMembers found;
  for (simdjson::dom::key_value_pair member : item) {
    const std::string_view key = member.key;
    if (is_key(key, "uuid")) {
      found.uuid = member.value;
    } else if (is_key(key, "name")) {
      found.name = member.value;
    } else if (is_key(key, "shortName")) {
      found.short_name = member.value;
    } else if (is_key(key, "positionedItems")) {
      found.positioned_items = member.value;
    }
  }
  return found;
}

// --- Positions ----------------------------------------------------------------------------------

// Each coordinate is stored the moment it has been read; a first coordinate that cannot be read
// ends the form.
void read_xy(const PositionMembers& source, Position& position) {
  std::optional<double> lon = tree::as_real(source.x);
  if (!lon) return;
  position.lon = lon;
  if (std::optional<double> lat = tree::as_real(source.y)) position.lat = lat;
}

void read_lat_lon(const PositionMembers& source, Position& position) {
  std::optional<double> lat = tree::as_real(source.lat);
  if (!lat) return;
  position.lat = lat;
  const Found& lon = source.lon && source.lon->type() != Type::NULL_VALUE ? source.lon : source.lng;
  if (std::optional<double> value = tree::as_real(lon)) position.lon = value;
}

void read_both_forms(simdjson::dom::object source, Position& position) {
  const PositionMembers members = position_members(source);
  read_xy(members, position);
  if (!position.complete()) read_lat_lon(members, position);
}

Position read_position(const ItemMembers& item) {
  Position position;
  if (item.positions && item.positions->type() == Type::ARRAY) {
    const simdjson::dom::array list = tree::array_of(*item.positions);
    if (list.begin() != list.end()) {
      const Element first = *list.begin();
      if (first.type() == Type::OBJECT) read_both_forms(tree::object_of(first), position);
    }
  }
  if (!position.complete() && item.target_position && item.target_position->type() == Type::OBJECT) {
    read_both_forms(tree::object_of(*item.target_position), position);
  }
  if (!position.complete()) read_xy(item.position, position);
  if (!position.complete()) read_lat_lon(item.position, position);
  return position;
}

std::string_view text_or(const Found& value, std::string_view fallback, tree::ConvertedTexts& converted) {
  return tree::is_filled(value) ? tree::text_view(value, converted) : fallback;
}

// --- Map items: marks and the map-item index ----------------------------------------------------

// A mark as read, its texts still views into the document (or into the converted texts).
struct ReadMark {
  std::string_view uuid;
  std::string_view name;  // resolved: its own, else its map item's
  std::string_view parent_name;
  int number = 0;  // among the items of its map item with the same name, from 1; 0 when alone
  bool is_static = false;
  Position position;
};

// Numbers the marks of one map item whose names repeat within it.
void number_repeated_names(ReadMark* first, ReadMark* last) {
  if (last - first < 2) return;
  // Map items hold one or two buoys, so a short list beats a hash table.
  struct NameCount {
    std::string_view name;
    int total = 0;
    int numbered = 0;
  };
  std::vector<NameCount> counts;
  std::unordered_map<std::string_view, std::size_t> count_index;  // only for very large map items
  constexpr std::ptrdiff_t linear_limit = 16;
  const bool linear = last - first <= linear_limit;
  auto count_of = [&](std::string_view name) -> NameCount& {
    if (linear) {
      for (NameCount& count : counts) {
        if (count.name == name) return count;
      }
      return counts.emplace_back(NameCount{name});
    }
    auto [found, inserted] = count_index.try_emplace(name, counts.size());
    if (inserted) counts.push_back(NameCount{name});
    return counts[found->second];
  };
  for (ReadMark* mark = first; mark != last; ++mark) ++count_of(mark->name).total;
  for (ReadMark* mark = first; mark != last; ++mark) {
    NameCount& count = count_of(mark->name);
    if (count.total > 1) mark->number = ++count.numbered;
  }
}

// The records of the marks read, in one block that every pointer of the map shares.
MarkMap mark_map(const std::vector<ReadMark>& read, std::vector<DuplicateMark>* duplicates) {
  MarkMap marks;
  if (read.empty()) return marks;
  const std::shared_ptr<TracTracMark[]> records = std::make_shared<TracTracMark[]>(read.size());
  marks.reserve(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const ReadMark& from = read[i];
    TracTracMark& mark = records[i];
    mark.uuid = from.uuid;
    if (from.number == 0) {
      mark.display_name = from.name;
    } else {
      const std::string number = std::to_string(from.number);
      mark.display_name.reserve(from.name.size() + 1 + number.size());
      mark.display_name.append(from.name).append(1, ' ').append(number);
    }
    mark.parent_name = from.parent_name;
    mark.is_static = from.is_static;
    // Off the globe is no position at all, as in the feed: Expedition must never be sent one.
    const Position& position = from.position;
    if (!position.complete() || geo::on_globe(*position.lat, *position.lon)) {
      mark.lat = position.lat;
      mark.lon = position.lon;
    }
    if (duplicates != nullptr) {
      if (const auto* earlier = marks.find(from.uuid)) {
        duplicates->push_back({mark.uuid, (*earlier)->display_name, mark.display_name});
      }
    }
    marks.put(mark.uuid, std::shared_ptr<TracTracMark>(records, &mark));
  }
  return marks;
}

// One walk over the map items for the marks (when `marks` is given) and the map-item index (when
// `index` is given).
void read_map_items(const Found& map_items, MarkMap* marks, std::vector<DuplicateMark>* duplicates,
                    MapItemIndex* index) {
  if (!map_items || map_items->type() != Type::ARRAY) return;
  const simdjson::dom::array items = tree::array_of(*map_items);
  tree::ConvertedTexts converted;
  std::vector<ReadMark> read;
  if (marks != nullptr) read.reserve(items.size() * 2);
  MapItemIndex::Builder index_builder;
  if (index != nullptr) index_builder.reserve(items.size());
  for (Element map_item : items) {
    if (map_item.type() != Type::OBJECT) continue;
    const MapItemMembers members = map_item_members(tree::object_of(map_item));
    const bool positioned_array = members.positioned_items && members.positioned_items->type() == Type::ARRAY;

    // The index: every map item with an id, its positioned items' filled ids.
    const std::string_view id =
        index != nullptr ? tree::text_view(members.uuid, converted) : std::string_view();
    if (!id.empty()) {
      index_builder.begin(id);
      if (positioned_array) {
        for (Element entry : tree::array_of(*members.positioned_items)) {
          const Found uuid = tree::member(entry, "uuid");
          if (tree::is_filled(uuid)) index_builder.add_id(tree::text_view(uuid, converted));
        }
      }
      index_builder.end();
    }

    if (marks == nullptr || !positioned_array) continue;
    const std::string_view parent_name =
        text_or(tree::is_filled(members.name) ? members.name : members.short_name, "Mark", converted);
    const std::size_t first = read.size();
    for (Element entry : tree::array_of(*members.positioned_items)) {
      if (entry.type() != Type::OBJECT) continue;
      const ItemMembers item = item_members(tree::object_of(entry));
      const std::string_view uuid = tree::text_view(item.uuid, converted);
      if (uuid.empty()) continue;
      ReadMark& mark = read.emplace_back();
      mark.uuid = uuid;
      mark.name = text_or(item.name, parent_name, converted);
      mark.parent_name = parent_name;
      mark.is_static = tree::is_filled(item.is_static);
      mark.position = read_position(item);
    }
    number_repeated_names(read.data() + first, read.data() + read.size());
  }
  if (marks != nullptr) *marks = mark_map(read, duplicates);
  if (index != nullptr) *index = index_builder.build();
}

// --- Competitors: boats and the routes of classes -----------------------------------------------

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

// One walk over the competitors for the boats (the distinct uuids, counted into `boat_count` or
// stored into `boats`) and, when `class_routes` is given, the first route-carrying competitor of each
// class (the "classId" and "routeUUID" that route_uuid_for_class reads).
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
    for (simdjson::dom::key_value_pair member : tree::object_of(entry)) {
      if (is_key(member.key, "uuid")) {
        uuid = member.value;
      } else if (is_key(member.key, "classId")) {
        class_id = member.value;
      } else if (is_key(member.key, "routeUUID")) {
        route = member.value;
      }
    }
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

// --- Classes and data servers ---------------------------------------------------------------------

ClassMap read_classes(const Found& container) {
  ClassMap classes;
  tree::ConvertedTexts converted;
  tree::for_each_entry(container, [&](Element entry) {
    if (entry.type() != Type::OBJECT) return;
    std::string id = tree::as_text(tree::filled_else(entry, "UUID", "uuid"));
    if (id.empty()) return;
    std::string name(trim_space(tree::text_view(tree::filled_else(entry, "Name", "name"), converted)));
    if (name.empty()) name = text::utf8_prefix(id, 8);
    classes.put(std::move(id), std::move(name));
  });
  return classes;
}

bool read_historical(const Found& dataservers, std::string_view race_json_url) {
  auto archived_host = [](std::string_view link) {
    std::string host = host_of(link);
    return host.find("historical") != std::string::npos || host.find("archive") != std::string::npos;
  };
  if (!race_json_url.empty() && archived_host(race_json_url)) return true;
  if (!dataservers || dataservers->type() != Type::ARRAY) return false;
  tree::ConvertedTexts converted;
  for (Element entry : tree::array_of(*dataservers)) {
    const std::string_view address = entry.type() == Type::OBJECT
                                         ? tree::text_view(tree::member(entry, "uri"), converted)
                                         : tree::text_view(entry, converted);
    if (!address.empty() && archived_host(address)) return true;
  }
  return false;
}

// What the session keeps: the members taken whole, and the routes of the classes.
std::shared_ptr<const json::value> kept_value(json::object kept, const TopMembers& top,
                                              json::array class_routes) {
  if (top.competitors) kept["competitors"] = std::move(class_routes);
  return std::make_shared<const json::value>(std::move(kept));
}

}  // namespace

// The readers' own memory grows with the document; running out of it is a failure of the load
// like any other, with its own text.
MarkMap extract_marks(const RaceDocument& race_data, std::vector<DuplicateMark>* duplicates) try {
  MarkMap marks;
  read_map_items(top_members(race_data, nullptr).map_items, &marks, duplicates, nullptr);
  return marks;
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

MapItemIndex build_mapitem_index(const RaceDocument& document) try {
  MapItemIndex index;
  read_map_items(top_members(document, nullptr).map_items, nullptr, nullptr, &index);
  return index;
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

std::vector<std::string> duplicate_mark_texts(const std::vector<DuplicateMark>& duplicates) {
  constexpr std::size_t shown = 3;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < duplicates.size() && i < shown; ++i) {
    const DuplicateMark& d = duplicates[i];
    lines.push_back("Marks " + text::quoted_name(text::shown(d.dropped_name)) + " and " +
                    text::quoted_name(text::shown(d.kept_name)) + " share the id " +
                    text::quoted_name(text::shown(d.uuid)) + "; only " +
                    text::quoted_name(text::shown(d.kept_name)) + " is kept.");
  }
  if (duplicates.size() > shown) {
    const std::size_t more = duplicates.size() - shown;
    lines.push_back(
        more == 1 ? std::string("1 more mark shares its id with an earlier one; only the later is kept.")
                  : std::to_string(more) +
                        " more marks share an id with an earlier one; only the later of each is kept.");
  }
  return lines;
}

BoatMap extract_boats(const RaceDocument& race_data) try {
  BoatMap boats;
  read_competitors(top_members(race_data, nullptr).competitors, nullptr, &boats, nullptr);
  return boats;
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

std::size_t count_boats(const RaceDocument& race_data) try {
  std::size_t count = 0;
  read_competitors(top_members(race_data, nullptr).competitors, &count, nullptr, nullptr);
  return count;
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

ClassMap extract_classes(const RaceDocument& race_data) try {
  return read_classes(top_members(race_data, nullptr).classes);
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

bool is_historical_race(const RaceDocument& race_data, std::string_view race_json_url) {
  return read_historical(top_members(race_data, nullptr).dataservers, race_json_url);
}

std::shared_ptr<const json::value> kept_race_data(const RaceDocument& race_data) try {
  json::object kept;
  const TopMembers top = top_members(race_data, &kept);
  json::array class_routes;
  read_competitors(top.competitors, nullptr, nullptr, &class_routes);
  return kept_value(std::move(kept), top, std::move(class_routes));
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

RaceReading read_race_document(const RaceDocument& race_data, std::string_view race_json_url) try {
  RaceReading reading;
  json::object kept;
  const TopMembers top = top_members(race_data, &kept);
  read_map_items(top.map_items, &reading.marks, &reading.duplicate_marks, &reading.mapitem_index);
  json::array class_routes;
  read_competitors(top.competitors, &reading.boats, nullptr, &class_routes);
  reading.kept = kept_value(std::move(kept), top, std::move(class_routes));
  reading.classes = read_classes(top.classes);
  reading.is_historical = read_historical(top.dataservers, race_json_url);
  return reading;
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

namespace {

// A Boost.JSON value as a document's text. Unlike Boost.JSON's own writer, which writes them as
// the words Infinity and NaN, an infinity is written as a number beyond the range of a real, as a
// document would hold it, and a NaN (which no document gives) as null.
void write_document_text(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::double_: {
      const double number = value.get_double();
      if (std::isnan(number)) {
        out += "null";
      } else if (std::isinf(number)) {
        out += number < 0 ? "-1e400" : "1e400";
      } else {
        out += shortest_real(number);
      }
      return;
    }
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const json::value& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        write_document_text(out, element);
      }
      out += ']';
      return;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const json::key_value_pair& member : value.get_object()) {
        if (!first) out += ',';
        first = false;
        out += json::serialize(member.key());
        out += ':';
        write_document_text(out, member.value());
      }
      out += '}';
      return;
    }
    default:
      out += json::serialize(value);
      return;
  }
}

RaceDocument document_of(const json::value& value) {
  std::string text;
  write_document_text(text, value);
  return RaceDocument::parse(std::move(text));
}

}  // namespace

MarkMap extract_marks(const json::value& race_data, std::vector<DuplicateMark>* duplicates) {
  return extract_marks(document_of(race_data), duplicates);
}

BoatMap extract_boats(const json::value& race_data) {
  return extract_boats(document_of(race_data));
}

ClassMap extract_classes(const json::value& race_data) {
  return extract_classes(document_of(race_data));
}

bool is_historical_race(const json::value& race_data, std::string_view race_json_url) {
  return is_historical_race(document_of(race_data), race_json_url);
}

}  // namespace quaymark
