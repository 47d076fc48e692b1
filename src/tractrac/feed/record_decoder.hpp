// Decoder of the live feed's frames: a pure function of one payload and two callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quaymark {

// Record type codes of the feed.
inline constexpr std::int32_t TT_POSITIONED_ITEM_POS = 20;
inline constexpr std::int32_t TT_POSITIONED_ITEM_POS_DIM = 26;
inline constexpr std::int32_t TT_COMPETITOR_POS_RAW = 18;
inline constexpr std::int32_t TT_COMPETITOR_POS_SNAPPED = 19;
inline constexpr std::int32_t TT_COMPETITOR_POS_DIM = 25;
inline constexpr std::int32_t TT_COMPETITOR_POS_SNAP_DIM = 27;
inline constexpr std::int32_t TT_SEQUENCE_INFO = 100;
inline constexpr std::int32_t TT_CONNECTION_STATUS = 101;
inline constexpr std::int32_t TT_END_STORED_DATA = 102;
inline constexpr std::int32_t TT_LAST_SEQUENCE_NUMBER = 103;
inline constexpr std::int32_t TT_SERVERTIME = 104;
inline constexpr std::int32_t TT_PROGRESS = 105;
inline constexpr std::int32_t TT_STARTSTOPTIMES = 36;

// id (36-character text, valid only during the call), latitude, longitude, record time.
using PositionCallback = std::function<void(std::string_view id, double lat, double lon,
                                            std::optional<std::uint64_t> timestamp_ms)>;
using HistoryCallback = std::function<void(int seq_type)>;

struct FeedMessage {
  std::string payload;
  bool binary = true;
};

// Binary payloads go to the frame decoder, text payloads to the JSON reader. Exceptions thrown by
// on_position pass through; those of on_history_loaded are swallowed.
void _handle_message(const FeedMessage& message, const PositionCallback& on_position,
                     const HistoryCallback& on_history_loaded);
void _handle_binary_message(std::string_view frame, const PositionCallback& on_position,
                            const HistoryCallback& on_history_loaded);
void _handle_text_message(std::string_view text, const PositionCallback& on_position);

// The 16 bytes at `offset` as lower-case 8-4-4-4-12 hexadecimal text. The caller checks bounds.
std::string _tt_uuid(std::string_view buffer, std::size_t offset);

}  // namespace quaymark
