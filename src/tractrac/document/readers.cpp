#include "tractrac/document/readers.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geo/globe.hpp"
#include "text/ascii.hpp"
#include "text/link.hpp"
#include "text/outside.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

// The host name of a link in lower case, without user information and port; empty when the link
// has no host or Python's urlsplit would refuse it (an unpaired bracket in its authority).
std::string host_of(std::string_view link) {
  const text::LinkParts parts = text::split_link(link);
  if (!parts.has_authority || !parts.paired_brackets) return {};
  return text::lower_ascii(parts.host);
}

// The entries of a value that is an object (its values) or an array (its elements).
template <class Visit>
void for_each_entry(const json::value* container, Visit&& visit) {
  if (container == nullptr) return;
  if (const json::object* object = container->if_object()) {
    for (const auto& member_pair : *object) visit(member_pair.value());
  } else if (const json::array* array = container->if_array()) {
    for (const json::value& element : *array) visit(element);
  }
}

const json::array* array_member(const json::value& object, std::string_view key) {
  const json::value* value = member(object, key);
  return value == nullptr ? nullptr : value->if_array();
}

struct Position {
  std::optional<double> lat;
  std::optional<double> lon;
  bool complete() const { return lat.has_value() && lon.has_value(); }
};

// The members of an object that may hold a position.
struct PositionMembers {
  const json::value* x = nullptr;
  const json::value* y = nullptr;
  const json::value* lat = nullptr;
  const json::value* lon = nullptr;
  const json::value* lng = nullptr;

  void note(std::string_view key, const json::value& value) {
    if (key == "x") {
      x = &value;
    } else if (key == "y") {
      y = &value;
    } else if (key == "lat") {
      lat = &value;
    } else if (key == "lon") {
      lon = &value;
    } else if (key == "lng") {
      lng = &value;
    }
  }
};

// Keys are unique within an object, so one pass over its members finds what a lookup per key would.
PositionMembers position_members(const json::object& source) {
  PositionMembers found;
  for (const json::key_value_pair& member : source) found.note(member.key(), member.value());
  return found;
}

// The members of a positioned item that the mark reader uses.
struct ItemMembers {
  PositionMembers position;  // the item's own x, y, lat, lon and lng
  const json::value* uuid = nullptr;
  const json::value* name = nullptr;
  const json::value* is_static = nullptr;
  const json::value* positions = nullptr;
  const json::value* target_position = nullptr;
};

ItemMembers item_members(const json::object& item) {
  ItemMembers found;
  for (const json::key_value_pair& member : item) {
    std::string_view key = member.key();
    const json::value& value = member.value();
    if (key == "uuid") {
      found.uuid = &value;
    } else if (key == "name") {
      found.name = &value;
    } else if (key == "isStatic") {
      found.is_static = &value;
    } else if (key == "positions") {
      found.positions = &value;
    } else if (key == "target_position") {
      found.target_position = &value;
    } else {
      found.position.note(key, value);
    }
  }
  return found;
}

// Each coordinate is stored the moment it has been read; a first coordinate that cannot be read
// ends the form.
void read_xy(const PositionMembers& source, Position& position) {
  std::optional<double> lon = as_real(source.x);
  if (!lon) return;
  position.lon = lon;
  if (std::optional<double> lat = as_real(source.y)) position.lat = lat;
}

void read_lat_lon(const PositionMembers& source, Position& position) {
  std::optional<double> lat = as_real(source.lat);
  if (!lat) return;
  position.lat = lat;
  const json::value* lon = source.lon;
  if (lon == nullptr || lon->is_null()) lon = source.lng;
  if (std::optional<double> value = as_real(lon)) position.lon = value;
}

void read_both_forms(const json::object& source, Position& position) {
  PositionMembers members = position_members(source);
  read_xy(members, position);
  if (!position.complete()) read_lat_lon(members, position);
}

Position read_position(const ItemMembers& item) {
  Position position;
  if (item.positions != nullptr) {
    const json::array* list = item.positions->if_array();
    if (list != nullptr && !list->empty()) {
      if (const json::object* first = list->front().if_object()) read_both_forms(*first, position);
    }
  }
  if (!position.complete() && item.target_position != nullptr) {
    if (const json::object* target_object = item.target_position->if_object()) {
      read_both_forms(*target_object, position);
    }
  }
  if (!position.complete()) read_xy(item.position, position);
  if (!position.complete()) read_lat_lon(item.position, position);
  return position;
}

std::string text_or(const json::value* value, std::string_view fallback) {
  return is_filled(value) ? as_text(value) : std::string(fallback);
}

}  // namespace

// The readers' own memory grows with the document; running out of it is a failure of the load
// like any other, with its own text.
MarkMap extract_marks(const json::value& race_data, std::vector<DuplicateMark>* duplicates) try {
  MarkMap marks;
  const json::array* map_items = array_member(race_data, "mapItems");
  if (map_items == nullptr) return marks;
  marks.reserve(map_items->size() * 2);

  struct Kept {
    ItemMembers item;
    std::string uuid;
    std::string name;
  };
  std::vector<Kept> kept;
  // Per map item: how often each resolved name occurs, and how many of them were numbered so far.
  // Map items hold one or two buoys, so a short list beats a hash table.
  struct NameCount {
    std::string_view name;
    int total = 0;
    int numbered = 0;
  };
  std::vector<NameCount> counts;
  std::unordered_map<std::string_view, std::size_t> count_index;  // only for very large map items
  constexpr std::size_t linear_limit = 16;
  auto count_of = [&](std::string_view name) -> NameCount& {
    if (kept.size() <= linear_limit) {
      for (NameCount& count : counts) {
        if (count.name == name) return count;
      }
      return counts.emplace_back(NameCount{name});
    }
    auto [found, inserted] = count_index.try_emplace(name, counts.size());
    if (inserted) counts.push_back(NameCount{name});
    return counts[found->second];
  };

  for (const json::value& map_item : *map_items) {
    const json::array* positioned = array_member(map_item, "positionedItems");
    if (positioned == nullptr || positioned->empty()) continue;
    std::string parent_name = text_or(filled_else(map_item, "name", "shortName"), "Mark");

    kept.clear();
    for (const json::value& entry : *positioned) {
      const json::object* object = entry.if_object();
      if (object == nullptr) continue;
      ItemMembers item = item_members(*object);
      std::string uuid = as_text(item.uuid);
      if (uuid.empty()) continue;
      std::string name = text_or(item.name, parent_name);
      kept.push_back({item, std::move(uuid), std::move(name)});
    }
    if (kept.empty()) continue;

    counts.clear();
    count_index.clear();
    for (const Kept& k : kept) ++count_of(k.name).total;

    for (Kept& k : kept) {
      auto mark = std::make_shared<TracTracMark>();
      NameCount& count = count_of(k.name);
      mark->display_name = count.total > 1 ? k.name + " " + std::to_string(++count.numbered) : k.name;
      mark->uuid = k.uuid;
      mark->parent_name = parent_name;
      mark->is_static = is_filled(k.item.is_static);
      Position position = read_position(k.item);
      // Off the globe is no position at all, as in the feed: Expedition must never be sent one.
      if (!position.complete() || geo::on_globe(*position.lat, *position.lon)) {
        mark->lat = position.lat;
        mark->lon = position.lon;
      }
      if (duplicates != nullptr) {
        if (const auto* earlier = marks.find(k.uuid)) {
          duplicates->push_back({k.uuid, (*earlier)->display_name, mark->display_name});
        }
      }
      marks.put(std::move(k.uuid), std::move(mark));
    }
  }
  return marks;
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

BoatMap extract_boats(const json::value& race_data) try {
  BoatMap boats;
  const json::value* competitors = member(race_data, "competitors");
  if (competitors != nullptr) {
    if (const json::object* object = competitors->if_object()) boats.reserve(object->size());
    if (const json::array* array = competitors->if_array()) boats.reserve(array->size());
  }
  for_each_entry(competitors, [&](const json::value& entry) {
    const json::object* competitor = entry.if_object();
    if (competitor == nullptr) return;
    const json::value* uuid_value = competitor->if_contains("uuid");
    // Text uuids, by far the usual ones, are taken without an intermediate copy.
    std::string converted;
    std::string_view uuid;
    if (const json::string* text = uuid_value != nullptr ? uuid_value->if_string() : nullptr) {
      uuid = *text;
    } else {
      converted = as_text(uuid_value);
      uuid = converted;
    }
    if (!uuid.empty()) boats.put_new(uuid, TracTracBoat{std::string(uuid)});
  });
  return boats;
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

ClassMap extract_classes(const json::value& race_data) try {
  ClassMap classes;
  for_each_entry(member(race_data, "classes"), [&](const json::value& entry) {
    if (!entry.is_object()) return;
    std::string id = as_text(filled_else(entry, "UUID", "uuid"));
    if (id.empty()) return;
    std::string name(trim_space(as_text(filled_else(entry, "Name", "name"))));
    if (name.empty()) name = text::utf8_prefix(id, 8);
    classes.put(std::move(id), std::move(name));
  });
  return classes;
} catch (const std::bad_alloc&) {
  throw FetchError(out_of_memory_text());
}

bool is_historical_race(const json::value& race_data, std::string_view race_json_url) {
  auto archived_host = [](std::string_view link) {
    std::string host = host_of(link);
    return host.find("historical") != std::string::npos || host.find("archive") != std::string::npos;
  };
  if (!race_json_url.empty() && archived_host(race_json_url)) return true;
  const json::array* servers = array_member(race_data, "dataservers");
  if (servers == nullptr) return false;
  for (const json::value& entry : *servers) {
    std::string address = entry.is_object() ? as_text(member(entry, "uri")) : as_text(&entry);
    if (!address.empty() && archived_host(address)) return true;
  }
  return false;
}

}  // namespace quaymark
