#include "support/frame_builder.hpp"

#include <cmath>
#include <stdexcept>

#include "tractrac/feed/record_decoder.hpp"

namespace quaymark::test {

namespace {

struct PositionLayout {
  std::size_t body;
  std::size_t lon;  // the latitude follows at lon + 4
};

// Every position record starts with 8 reserved bytes, the timestamp and the id (32 bytes in all).
constexpr std::size_t POSITION_PREFIX = 32;

PositionLayout position_layout(std::int32_t code) {
  switch (code) {
    case TT_POSITIONED_ITEM_POS:
      return {52, 36};
    case TT_POSITIONED_ITEM_POS_DIM:
      return {53, 37};
    case TT_COMPETITOR_POS_RAW:
      return {48, 32};
    case TT_COMPETITOR_POS_SNAPPED:
      return {56, 32};
    case TT_COMPETITOR_POS_DIM:
    case TT_COMPETITOR_POS_SNAP_DIM:
      return {49, 33};
    default:
      throw std::invalid_argument("not a position record code: " + std::to_string(code));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

FeedId feed_id(std::string_view text) {
  FeedId id{};
  std::size_t count = 0;
  int high = -1;
  for (char c : text) {
    if (c == '-') continue;
    const int value = hex_value(c);
    if (value < 0 || count == id.size()) throw std::invalid_argument("not a feed id: " + std::string(text));
    if (high < 0) {
      high = value;
    } else {
      id[count++] = static_cast<std::uint8_t>(high * 16 + value);
      high = -1;
    }
  }
  if (count != id.size() || high >= 0) throw std::invalid_argument("not a feed id: " + std::string(text));
  return id;
}

std::int32_t to_fixed(double degrees) {
  return static_cast<std::int32_t>(std::llround(degrees * 10'000'000.0));
}

std::size_t body_length(std::int32_t code) {
  switch (code) {
    case TT_POSITIONED_ITEM_POS:
      return 52;
    case TT_POSITIONED_ITEM_POS_DIM:
      return 53;
    case TT_COMPETITOR_POS_RAW:
      return 48;
    case TT_COMPETITOR_POS_SNAPPED:
      return 56;
    case TT_COMPETITOR_POS_DIM:
      return 49;
    case TT_COMPETITOR_POS_SNAP_DIM:
      return 49;
    case TT_SEQUENCE_INFO:
      return 12;
    case TT_CONNECTION_STATUS:
      return 4;
    case TT_END_STORED_DATA:
      return 4;
    case TT_LAST_SEQUENCE_NUMBER:
      return 4;
    case TT_SERVERTIME:
      return 8;
    case TT_PROGRESS:
      return 8;
    case TT_STARTSTOPTIMES:
      return 40;
    default:
      return 0;
  }
}

FrameBuilder& FrameBuilder::mark(std::string_view id, double lat, double lon, std::uint64_t timestamp_ms,
                                 std::int32_t code) {
  return mark_fixed(feed_id(id), to_fixed(lat), to_fixed(lon), timestamp_ms, code);
}

FrameBuilder& FrameBuilder::mark_fixed(const FeedId& id, std::int32_t lat_fixed, std::int32_t lon_fixed,
                                       std::uint64_t timestamp_ms, std::int32_t code) {
  if (code != TT_POSITIONED_ITEM_POS && code != TT_POSITIONED_ITEM_POS_DIM) {
    throw std::invalid_argument("not a mark record code: " + std::to_string(code));
  }
  return position(code, id, lat_fixed, lon_fixed, timestamp_ms);
}

FrameBuilder& FrameBuilder::competitor(std::int32_t code, std::string_view id, double lat, double lon,
                                       std::uint64_t timestamp_ms) {
  return competitor_fixed(code, feed_id(id), to_fixed(lat), to_fixed(lon), timestamp_ms);
}

FrameBuilder& FrameBuilder::competitor_fixed(std::int32_t code, const FeedId& id, std::int32_t lat_fixed,
                                             std::int32_t lon_fixed, std::uint64_t timestamp_ms) {
  if (code == TT_POSITIONED_ITEM_POS || code == TT_POSITIONED_ITEM_POS_DIM) {
    throw std::invalid_argument("not a competitor record code: " + std::to_string(code));
  }
  return position(code, id, lat_fixed, lon_fixed, timestamp_ms);
}

FrameBuilder& FrameBuilder::position(std::int32_t code, const FeedId& id, std::int32_t lat_fixed,
                                     std::int32_t lon_fixed, std::uint64_t timestamp_ms) {
  const PositionLayout layout = position_layout(code);
  this->code(code);
  reserved(8);
  u64(timestamp_ms);
  for (std::uint8_t byte : id) bytes_.push_back(static_cast<char>(byte));
  reserved(layout.lon - POSITION_PREFIX);
  u32(static_cast<std::uint32_t>(lon_fixed));
  u32(static_cast<std::uint32_t>(lat_fixed));
  reserved(layout.body - layout.lon - 8);
  return *this;
}

FrameBuilder& FrameBuilder::end_stored_data(std::int32_t seq_type) {
  code(TT_END_STORED_DATA);
  return u32(static_cast<std::uint32_t>(seq_type));
}

FrameBuilder& FrameBuilder::stepped_over(std::int32_t code) {
  switch (code) {
    case TT_SEQUENCE_INFO:
    case TT_CONNECTION_STATUS:
    case TT_LAST_SEQUENCE_NUMBER:
    case TT_SERVERTIME:
    case TT_PROGRESS:
    case TT_STARTSTOPTIMES:
      break;
    default:
      throw std::invalid_argument("not a stepped-over record code: " + std::to_string(code));
  }
  this->code(code);
  return reserved(body_length(code));
}

FrameBuilder& FrameBuilder::code(std::int32_t code) {
  return u32(static_cast<std::uint32_t>(code));
}

FrameBuilder& FrameBuilder::u32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
  return *this;
}

FrameBuilder& FrameBuilder::u64(std::uint64_t value) {
  u32(static_cast<std::uint32_t>(value >> 32));
  return u32(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

FrameBuilder& FrameBuilder::raw(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

FrameBuilder& FrameBuilder::reserved(std::size_t count) {
  bytes_.append(count, static_cast<char>(RESERVED_FILL));
  return *this;
}

FrameBuilder& FrameBuilder::drop_last(std::size_t count) {
  bytes_.resize(count >= bytes_.size() ? 0 : bytes_.size() - count);
  return *this;
}

}  // namespace quaymark::test
