// Builds binary feed frames byte by byte, the way the data servers lay them out, for tests and benchmarks.
//
// A frame is records laid end to end: a 4-byte big-endian type code, then a body whose length the
// code fixes. Every multi-byte number is big-endian; coordinates are degrees times 10,000,000 as
// signed 32-bit integers, longitude before latitude.
//
//   using quaymark::test::FrameBuilder;
//   std::string frame = FrameBuilder()
//                           .end_stored_data(26)
//                           .mark("00010203-0405-0607-0809-0a0b0c0d0e0f", 60.2, 5.1, 1700000000000)
//                           .competitor(quaymark::TT_COMPETITOR_POS_RAW, some_id, 60.0, 5.0, 1700000000500)
//                           .stepped_over(quaymark::TT_SERVERTIME)
//                           .take();
//
// Reserved bytes (those a decoder must step over unread) are filled with RESERVED_FILL, so a reader
// that looks at the wrong offset sees garbage rather than a convenient zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quaymark::test {

using FeedId = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t RESERVED_FILL = 0xA5;

// The 16 bytes of an id text such as "00010203-0405-0607-0809-0a0b0c0d0e0f" (hyphens are optional,
// either letter case). Throws std::invalid_argument for any other text.
FeedId feed_id(std::string_view text);

// Degrees as the feed's integer (degrees times 10,000,000, rounded to the nearest).
std::int32_t to_fixed(double degrees);

// The body length of a known record code, or 0 for a code the feed does not use.
std::size_t body_length(std::int32_t code);

class FrameBuilder {
 public:
  // A mark record: code 20 (the default) or 26 (which adds a one-byte dimension field).
  FrameBuilder& mark(std::string_view id, double lat, double lon, std::uint64_t timestamp_ms,
                     std::int32_t code = 20);
  FrameBuilder& mark_fixed(const FeedId& id, std::int32_t lat_fixed, std::int32_t lon_fixed,
                           std::uint64_t timestamp_ms, std::int32_t code = 20);

  // A competitor record: code 18, 19, 25 or 27, each with its own layout.
  FrameBuilder& competitor(std::int32_t code, std::string_view id, double lat, double lon,
                           std::uint64_t timestamp_ms);
  FrameBuilder& competitor_fixed(std::int32_t code, const FeedId& id, std::int32_t lat_fixed,
                                 std::int32_t lon_fixed, std::uint64_t timestamp_ms);

  // Code 102: the server has sent the whole stored history of sequence type `seq_type`.
  FrameBuilder& end_stored_data(std::int32_t seq_type);

  // A record of a type whose whole body is reserved (100, 101, 103, 104, 105, 36).
  FrameBuilder& stepped_over(std::int32_t code);

  // Only the 4-byte type code, with no body: for unknown codes and records cut short.
  FrameBuilder& code(std::int32_t code);
  FrameBuilder& u32(std::uint32_t value);
  FrameBuilder& u64(std::uint64_t value);
  FrameBuilder& raw(std::string_view bytes);
  FrameBuilder& reserved(std::size_t count);
  // Cuts the last `count` bytes off (all of them when there are fewer).
  FrameBuilder& drop_last(std::size_t count);

  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::string take() { return std::move(bytes_); }

 private:
  FrameBuilder& position(std::int32_t code, const FeedId& id, std::int32_t lat_fixed, std::int32_t lon_fixed,
                         std::uint64_t timestamp_ms);

  std::string bytes_;
};

}  // namespace quaymark::test
