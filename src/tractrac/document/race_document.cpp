#include "tractrac/document/race_document.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tractrac/document/http_client.hpp"
#include "tractrac/document/json_util.hpp"

namespace quaymark {
namespace document_memory {

// The memory of one parsed document, handed out by bumping a pointer and given back all at once.
// Parsing allocates once per text, key and container, and this makes that much cheaper than the
// general heap (or than boost::json::monotonic_resource behind a second virtual call). Only the
// parser allocates until the document is shared; after that, copies of its parts may be made on
// several threads at once (the window, the load worker, the course poll), hence the lock from then on.
class DocumentArena final : public boost::json::memory_resource {
 public:
  explicit DocumentArena(std::size_t first_block) { add_block(first_block); }
  // For an arena built in place by boost::json::make_shared_resource: `self` learns its address.
  DocumentArena(std::size_t first_block, DocumentArena** self) : DocumentArena(first_block) { *self = this; }
  ~DocumentArena() override {
    while (blocks_ != nullptr) {
      Block* next = blocks_->next;
      ::operator delete(blocks_);
      blocks_ = next;
    }
  }
  DocumentArena(const DocumentArena&) = delete;
  DocumentArena& operator=(const DocumentArena&) = delete;

  // From now on allocations may come from several threads.
  void share() { shared_.store(true, std::memory_order_release); }

 private:
  struct alignas(std::max_align_t) Block {
    Block* next;
  };

  class Guard {
   public:
    explicit Guard(std::atomic_flag& busy) : busy_(busy) {
      while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Guard() { busy_.clear(std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    std::atomic_flag& busy_;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    // The parser's path, kept small: no other thread yet, and room in the current block.
    if (!shared_.load(std::memory_order_relaxed)) {
      if (void* at = take(bytes, alignment)) return at;
    }
    return allocate_slowly(bytes, alignment);
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  // Room for `bytes` in the current block, or nullptr.
  void* take(std::size_t bytes, std::size_t alignment) {
    void* at = base_ + used_;
    std::size_t room = size_ - used_;
    if (std::align(alignment, bytes, at, room) == nullptr) return nullptr;
    used_ = size_ - room + bytes;
    return at;
  }
  void* allocate_slowly(std::size_t bytes, std::size_t alignment);
  void add_block(std::size_t size);

  Block* blocks_ = nullptr;
  unsigned char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
  std::size_t next_block_ = 0;
  std::atomic<bool> shared_{false};
  std::atomic_flag busy_;
};

void* DocumentArena::allocate_slowly(std::size_t bytes, std::size_t alignment) {
  std::optional<Guard> guard;
  if (shared_.load(std::memory_order_relaxed)) guard.emplace(busy_);
  if (void* at = take(bytes, alignment)) return at;
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  add_block(std::max(next_block_, bytes + alignment));
  void* at = take(bytes, alignment);
  if (at == nullptr) throw std::bad_alloc();
  return at;
}

void DocumentArena::add_block(std::size_t size) {
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
  block->next = blocks_;
  blocks_ = block;
  base_ = reinterpret_cast<unsigned char*>(block + 1);
  size_ = size;
  used_ = 0;
  // Each further block is twice the last, so that a large document needs few of them.
  next_block_ = 2 * size;
}

}  // namespace document_memory
}  // namespace quaymark

// Freeing happens all at once with the arena, so values need not free their parts one by one.
template <>
struct boost::json::is_deallocate_trivial<quaymark::document_memory::DocumentArena> : std::true_type {};

namespace quaymark::document_memory {

// A parsed document together with its memory. The value refers to the arena without counting
// references (no atomic step per element), and since freeing is trivial the tree is never walked
// on destruction: the arena's blocks are simply released.
struct HeldDocument {
  explicit HeldDocument(std::size_t first_block) : memory(first_block) {}

  DocumentArena memory;
  boost::json::value value = boost::json::value(boost::json::storage_ptr(&memory));
};

}  // namespace quaymark::document_memory

namespace quaymark {

namespace json = boost::json;

namespace {

// ---------------------------------------------------------------------------------------------
// Links

// The parts of a link that the readers use, split the lenient way the service's viewer links
// need (Boost.URL refuses links with blanks, raw non-ASCII text or stray "%" in the query, which
// pasted viewer links do carry).
struct LinkParts {
  std::string_view scheme;  // as written; empty when there is none
  bool has_netloc = false;
  std::string_view netloc;
  std::string_view query;
};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Nothing when the link cannot be split: an authority with an unbalanced "[" or "]".
std::optional<LinkParts> split_link(std::string_view link) {
  LinkParts parts;
  std::string_view rest = link;
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    bool all = true;
    for (char c : rest.substr(0, colon)) all = all && is_scheme_char(c);
    if (all) {
      parts.scheme = rest.substr(0, colon);
      rest.remove_prefix(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    std::size_t end = rest.find_first_of("/?#", 2);
    parts.has_netloc = true;
    parts.netloc = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    bool open = parts.netloc.find('[') != std::string_view::npos;
    bool close = parts.netloc.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;
    rest.remove_prefix(2 + parts.netloc.size());
  }
  // A "?" inside the fragment belongs to the fragment.
  rest = rest.substr(0, rest.find('#'));
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) parts.query = rest.substr(question + 1);
  return parts;
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The host name of a link in lower case, without user information and port; empty when the link
// has no host or cannot be split.
std::string host_of(std::string_view link) {
  std::optional<LinkParts> parts = split_link(link);
  if (!parts || !parts->has_netloc) return {};
  std::string_view host = parts->netloc;
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (std::size_t open = host.find('['); open != std::string_view::npos) {
    host.remove_prefix(open + 1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host.substr(0, host.find(':'));
  }
  return lower_ascii(host);
}

// ---------------------------------------------------------------------------------------------
// UTF-8

// The length of the well-formed UTF-8 character at the start of `text`; 0 when it is ill-formed,
// and then `bad` is the length of its longest ill-formed start (at least 1).
std::size_t utf8_char_length(std::string_view text, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return 0;
    unsigned char c = byte(i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
    bad = i + 1;
  }
  return length;
}

// Offset of the first ill-formed byte, or nothing when `text` is well-formed UTF-8.
std::optional<std::size_t> first_bad_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t bad = 0;
    std::size_t length = utf8_char_length(text.substr(at), bad);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

// Bytes decoded as UTF-8, each ill-formed part replaced by U+FFFD, as the viewer decodes its query.
std::string replace_bad_utf8(std::string text) {
  if (!first_bad_utf8(text)) return text;
  std::string clean;
  clean.reserve(text.size() + 8);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t bad = 0;
    std::size_t length = utf8_char_length(rest, bad);
    if (length == 0) {
      clean += "\uFFFD";
      rest.remove_prefix(bad);
    } else {
      clean.append(rest.substr(0, length));
      rest.remove_prefix(length);
    }
  }
  return clean;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one name or value: "+" is a blank, "%XX" a byte; a "%" without two hex digits
// stays as it is.
std::string form_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += c;
    }
  }
  return replace_bad_utf8(std::move(decoded));
}

// ---------------------------------------------------------------------------------------------
// Readers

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
  const json::value* uuid = nullptr;
  const json::value* name = nullptr;
  const json::value* is_static = nullptr;
  const json::value* positions = nullptr;
  const json::value* target_position = nullptr;
  PositionMembers position;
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

// The first `count` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::string position_text(std::string_view body, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
    if (body[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
         std::to_string(offset) + ")";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<std::string> parse_tractrac_url(std::string_view url) {
  std::string_view text = trim_space(url);
  if (std::optional<LinkParts> parts = split_link(text)) {
    std::optional<std::string> upper_target;
    std::string_view query = parts->query;
    for (;;) {
      std::size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && equals + 1 < pair.size()) {
        std::string name = form_decode(pair.substr(0, equals));
        if (name == "target") return form_decode(pair.substr(equals + 1));
        if (name == "Target" && !upper_target) upper_target = form_decode(pair.substr(equals + 1));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    if (upper_target) return upper_target;
  }
  if (text.starts_with("http") && text.ends_with(".json")) return std::string(text);
  return std::nullopt;
}

namespace {

// The body parsed into `storage`: strict UTF-8, then JSON. Throws FetchError.
json::value parse_body(std::string_view body, json::storage_ptr storage) {
  // The value stack starts in this buffer, which spares most allocations while parsing.
  std::array<unsigned char, 4096> stack_buffer{};
  json::parser parser(json::storage_ptr(), json::parse_options(), stack_buffer.data(), stack_buffer.size());
  parser.reset(std::move(storage));
  json::error_code ec;
  std::size_t consumed = parser.write(body.data(), body.size(), ec);
  if (!ec) return parser.release();

  // Boost.JSON checks UTF-8 inside texts, and any non-ASCII byte elsewhere is a syntax error; find
  // which of the two it was to say so.
  if (std::optional<std::size_t> bad = first_bad_utf8(body)) {
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(body[*bad])));
    throw FetchError("The race document is not valid UTF-8: byte " + std::string(hex.data()) + " at " +
                     position_text(body, *bad) + " cannot be decoded.");
  }
  if (trim_space(body).empty()) throw FetchError("The race document is empty.");
  throw FetchError("The race document is not valid JSON: " + ec.message() + " at " +
                   position_text(body, consumed) + ".");
}

// The arena's first block: room for the tree of a typical document (a regatta's document needs
// about 2.2 times its size), so that it needs no second one.
std::size_t first_block_for(std::string_view body) {
  return 3 * body.size() + 4096;
}

std::string download_body(const std::string& race_json_url, double timeout) {
  HttpRequest request;
  request.url = race_json_url;
  request.timeout_s = timeout;
  request.headers = {
      {"User-Agent", std::string(BROWSER_USER_AGENT)},
      {"Accept", "application/json, */*"},
      {"Origin", std::string(VIEWER_ORIGIN)},
      {"Referer", std::string(VIEWER_ORIGIN) + "/"},
  };
  HttpResponse response = http_get(request);
  if (response.status == 401) {
    throw FetchError(
        "Server returned 401 Unauthorized.\n"
        "This race may be password-protected or the event may have expired.\n"
        "URL: " +
        race_json_url);
  }
  if (response.status == 403) {
    throw FetchError("Server returned 403 Forbidden \u2014 access denied.\nURL: " + race_json_url);
  }
  if (response.status < 200 || response.status > 299) {
    throw FetchError("HTTP " + std::to_string(response.status) + " " + response.reason +
                     " fetching race JSON.");
  }
  return std::move(response.body);
}

}  // namespace

json::value parse_race_json(std::string_view body) {
  document_memory::DocumentArena* arena = nullptr;
  json::storage_ptr storage =
      json::make_shared_resource<document_memory::DocumentArena>(first_block_for(body), &arena);
  json::value value = parse_body(body, std::move(storage));
  arena->share();
  return value;
}

std::shared_ptr<const json::value> parse_race_document(std::string_view body) {
  auto held = std::make_shared<document_memory::HeldDocument>(first_block_for(body));
  held->value = parse_body(body, held->value.storage());
  held->memory.share();
  return {held, &held->value};
}

json::value fetch_race_json(const std::string& race_json_url, double timeout) {
  return parse_race_json(download_body(race_json_url, timeout));
}

std::shared_ptr<const json::value> fetch_race_document(const std::string& race_json_url, double timeout) {
  return parse_race_document(download_body(race_json_url, timeout));
}

MarkMap extract_marks(const json::value& race_data) {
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
      mark->lat = position.lat;
      mark->lon = position.lon;
      marks.put(std::move(k.uuid), std::move(mark));
    }
  }
  return marks;
}

BoatMap extract_boats(const json::value& race_data) {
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
}

ClassMap extract_classes(const json::value& race_data) {
  ClassMap classes;
  for_each_entry(member(race_data, "classes"), [&](const json::value& entry) {
    if (!entry.is_object()) return;
    std::string id = as_text(filled_else(entry, "UUID", "uuid"));
    if (id.empty()) return;
    std::string name(trim_space(as_text(filled_else(entry, "Name", "name"))));
    if (name.empty()) name = first_chars(id, 8);
    classes.put(std::move(id), std::move(name));
  });
  return classes;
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
