#include "tractrac/document/readers.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ascii.hpp"
#include "text/link.hpp"
#include "text/outside.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"
#include "tractrac/document/competitor_reader.hpp"
#include "tractrac/document/course_reader.hpp"
#include "tractrac/document/document_tree.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/map_item_reader.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

using tree::Element;
using tree::Found;
using tree::Type;

// The host name of a link in lower case, without user information and port; empty when the link
// has no host or Python's urlsplit would refuse it (an unpaired bracket in its authority).
std::string host_of(std::string_view link) {
  const text::LinkParts parts = text::split_link(link);
  if (!parts.has_authority || !parts.paired_brackets) return {};
  return text::lower_ascii(parts.host);
}

// --- The top level ------------------------------------------------------------------------------

// The members of the top level that the readers use; the members the forwarder keeps go to `kept`.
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
  tree::scan_members(tree::object_of(root),
                     {{"mapItems", &found.map_items},
                      {"competitors", &found.competitors},
                      {"classes", &found.classes},
                      {"dataservers", &found.dataservers}},
                     [kept](std::string_view key, Element value) {
                       if (kept == nullptr) return;
                       for (std::string_view name : KEPT_WHOLE) {
                         if (tree::is_key(key, name)) kept->insert_or_assign(name, tree::to_boost(value));
                       }
                     });
  return found;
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

// What the forwarder keeps: the members taken whole, and the routes of the classes.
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
