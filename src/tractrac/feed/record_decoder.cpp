#include "tractrac/feed/record_decoder.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include <boost/json.hpp>

#include "geo/globe.hpp"
#include "tractrac/document/json_util.hpp"

namespace quaymark {

namespace {

namespace json = boost::json;

constexpr std::size_t CODE_SIZE = 4;
constexpr std::size_t ID_SIZE = 16;
constexpr std::size_t ID_TEXT_SIZE = 36;
constexpr double COORDINATE_SCALE = 10'000'000.0;

// What the decoder does with a record once its body is in the frame.
enum class Action : unsigned char { unknown, skip, history, mark, competitor };

// Where a position record keeps its fields, counted from the start of the body.
struct Layout {
  std::size_t body = 0;
  std::size_t timestamp = 0;
  std::size_t id = 0;
  std::size_t lon = 0;
  std::size_t lat = 0;
};

struct RecordType {
  Action action = Action::unknown;
  Layout layout;
};

// Every known code is below this bound, so one table lookup replaces a chain of comparisons.
constexpr std::size_t CODE_TABLE_SIZE = 128;

constexpr std::array<RecordType, CODE_TABLE_SIZE> make_code_table() {
  std::array<RecordType, CODE_TABLE_SIZE> table{};
  table[TT_POSITIONED_ITEM_POS] = {Action::mark, {52, 8, 16, 36, 40}};
  table[TT_POSITIONED_ITEM_POS_DIM] = {Action::mark, {53, 8, 16, 37, 41}};
  table[TT_COMPETITOR_POS_RAW] = {Action::competitor, {48, 8, 16, 32, 36}};
  table[TT_COMPETITOR_POS_SNAPPED] = {Action::competitor, {56, 8, 16, 32, 36}};
  table[TT_COMPETITOR_POS_DIM] = {Action::competitor, {49, 8, 16, 33, 37}};
  table[TT_COMPETITOR_POS_SNAP_DIM] = {Action::competitor, {49, 8, 16, 33, 37}};
  table[TT_SEQUENCE_INFO] = {Action::skip, {12, 0, 0, 0, 0}};
  table[TT_CONNECTION_STATUS] = {Action::skip, {4, 0, 0, 0, 0}};
  table[TT_END_STORED_DATA] = {Action::history, {4, 0, 0, 0, 0}};
  table[TT_LAST_SEQUENCE_NUMBER] = {Action::skip, {4, 0, 0, 0, 0}};
  table[TT_SERVERTIME] = {Action::skip, {8, 0, 0, 0, 0}};
  table[TT_PROGRESS] = {Action::skip, {8, 0, 0, 0, 0}};
  table[TT_STARTSTOPTIMES] = {Action::skip, {40, 0, 0, 0, 0}};
  return table;
}

constexpr std::array<RecordType, CODE_TABLE_SIZE> CODE_TABLE = make_code_table();

// Big-endian loads from unsigned bytes; compilers turn these shifts into one load and a byte swap.
inline std::uint32_t load_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::int32_t load_i32(const unsigned char* p) {
  return static_cast<std::int32_t>(load_u32(p));
}

inline std::uint64_t load_u64(const unsigned char* p) {
  return (std::uint64_t{load_u32(p)} << 32) | std::uint64_t{load_u32(p + 4)};
}

constexpr std::array<char, 512> make_hex_pairs() {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = digits[byte >> 4];
    pairs[2 * byte + 1] = digits[byte & 0xF];
  }
  return pairs;
}

constexpr std::array<char, 512> HEX_PAIRS = make_hex_pairs();

// Writes the 8-4-4-4-12 text of the 16 bytes at `bytes` into `out` (36 characters, no terminator).
inline void format_id(const unsigned char* bytes, char* out) {
  for (std::size_t i = 0; i < ID_SIZE; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    const char* pair = &HEX_PAIRS[2 * std::size_t{bytes[i]}];
    *out++ = pair[0];
    *out++ = pair[1];
  }
}

// The one forward pass over a frame. A template so that the loop calls the callbacks directly.
template <class OnPosition, class OnHistory>
void decode_frame(std::string_view frame, OnPosition&& on_position, OnHistory&& on_history) {
  const auto* data = reinterpret_cast<const unsigned char*>(frame.data());
  const std::size_t size = frame.size();
  std::size_t offset = 0;
  char id_text[ID_TEXT_SIZE];

  while (size - offset >= CODE_SIZE) {
    const std::int32_t code = load_i32(data + offset);
    offset += CODE_SIZE;
    // Casting to unsigned sends negative codes past the table's end as well.
    const auto index = static_cast<std::uint32_t>(code);
    if (index >= CODE_TABLE_SIZE) return;
    const RecordType& type = CODE_TABLE[index];
    if (type.action == Action::unknown) return;
    const Layout& layout = type.layout;
    if (size - offset < layout.body) return;
    const unsigned char* body = data + offset;
    offset += layout.body;

    switch (type.action) {
      case Action::mark:
      case Action::competitor: {
        const double lon = load_i32(body + layout.lon) / COORDINATE_SCALE;
        const double lat = load_i32(body + layout.lat) / COORDINATE_SCALE;
        if (type.action == Action::mark && !geo::on_globe(lat, lon)) break;
        format_id(body + layout.id, id_text);
        on_position(std::string_view(id_text, ID_TEXT_SIZE), lat, lon, load_u64(body + layout.timestamp));
        break;
      }
      case Action::history:
        on_history(static_cast<int>(load_i32(body)));
        break;
      case Action::skip:
      case Action::unknown:
        break;
    }
  }
}

// One JSON position item; anything not shaped like one is passed over without a word.
void extract_position(const json::value& item, const PositionCallback& on_position) {
  if (!item.is_object()) return;
  const std::string id = as_text(filled_else(item, "uuid", "id"));
  if (id.empty()) return;
  const std::optional<double> lon = as_real(member(item, "x"));
  if (!lon) return;
  const std::optional<double> lat = as_real(member(item, "y"));
  if (!lat) return;
  if (on_position) on_position(id, *lat, *lon, std::nullopt);
}

// Deep enough for any item the service sends, shallow enough that freeing the tree stays cheap.
constexpr std::size_t JSON_MAX_DEPTH = 256;

}  // namespace

std::string _tt_uuid(std::string_view buffer, std::size_t offset) {
  std::string text(ID_TEXT_SIZE, '\0');
  format_id(reinterpret_cast<const unsigned char*>(buffer.data()) + offset, text.data());
  return text;
}

void _handle_binary_message(std::string_view frame, const PositionCallback& on_position,
                            const HistoryCallback& on_history_loaded) {
  decode_frame(
      frame,
      [&on_position](std::string_view id, double lat, double lon, std::uint64_t timestamp_ms) {
        if (on_position) on_position(id, lat, lon, timestamp_ms);
      },
      [&on_history_loaded](int seq_type) {
        if (!on_history_loaded) return;
        // The history signal is advisory: a failing handler must not cost the positions after it.
        try {
          on_history_loaded(seq_type);
        } catch (...) {
        }
      });
}

void _handle_text_message(std::string_view text, const PositionCallback& on_position) {
  json::parse_options options;
  options.max_depth = JSON_MAX_DEPTH;
  boost::system::error_code error;
  const json::value document = json::parse(text, error, json::storage_ptr(), options);
  if (error) return;

  if (const json::object* object = document.if_object()) {
    if (const json::value* items = filled_else(document, "items", "positions")) {
      if (const json::array* list = items->if_array()) {
        for (const json::value& item : *list) extract_position(item, on_position);
      }
    }
    if (object->contains("uuid") && object->contains("x") && object->contains("y")) {
      extract_position(document, on_position);
    }
  } else if (const json::array* list = document.if_array()) {
    for (const json::value& item : *list) extract_position(item, on_position);
  }
}

void _handle_message(const FeedMessage& message, const PositionCallback& on_position,
                     const HistoryCallback& on_history_loaded) {
  if (message.binary) {
    _handle_binary_message(message.payload, on_position, on_history_loaded);
  } else {
    _handle_text_message(message.payload, on_position);
  }
}

}  // namespace quaymark
