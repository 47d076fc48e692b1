#include "tractrac/document/map_item_reader.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geo/globe.hpp"

namespace quaymark {

namespace {

using tree::Element;
using tree::Found;
using tree::Type;

// --- Members ------------------------------------------------------------------------------------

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
};

PositionMembers position_members(simdjson::dom::object source) {
  PositionMembers found;
  tree::scan_members(
      source,
      {{"x", &found.x}, {"y", &found.y}, {"lat", &found.lat}, {"lon", &found.lon}, {"lng", &found.lng}});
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
  PositionMembers& own = found.position;
  tree::scan_members(item, {{"uuid", &found.uuid},
                            {"name", &found.name},
                            {"isStatic", &found.is_static},
                            {"positions", &found.positions},
                            {"target_position", &found.target_position},
                            {"x", &own.x},
                            {"y", &own.y},
                            {"lat", &own.lat},
                            {"lon", &own.lon},
                            {"lng", &own.lng}});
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
  tree::scan_members(item, {{"uuid", &found.uuid},
                            {"name", &found.name},
                            {"shortName", &found.short_name},
                            {"positionedItems", &found.positioned_items}});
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

}  // namespace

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

}  // namespace quaymark
