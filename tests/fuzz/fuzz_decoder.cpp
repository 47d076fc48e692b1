// Feeds arbitrary payloads to the frame decoder: the first byte picks binary or text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_checks.hpp"
#include "tractrac/feed/record_decoder.hpp"

namespace {

using quaymark::fuzz::require;

// One callback as the decoder made it: a position (history is false) or an end of stored data.
struct Event {
  bool history = false;
  std::string id;
  double lat = 0.0;
  double lon = 0.0;
  std::optional<std::uint64_t> timestamp_ms;
  int seq_type = 0;

  bool operator==(const Event& other) const {
    return history == other.history && id == other.id && lat == other.lat && lon == other.lon &&
           timestamp_ms == other.timestamp_ms && seq_type == other.seq_type;
  }
};

bool is_id_text(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place != (c == '-')) return false;
    if (!hyphen_place && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The largest coordinate a signed 32-bit integer over 10,000,000 can give.
constexpr double MAX_FEED_DEGREES = 214.7483648;

std::vector<Event> decode_binary(std::string_view frame, bool history_throws) {
  std::vector<Event> events;
  quaymark::_handle_binary_message(
      frame,
      [&](std::string_view id, double lat, double lon, std::optional<std::uint64_t> timestamp_ms) {
        require(is_id_text(id), "a binary id is 36 characters of lower-case 8-4-4-4-12 hex");
        require(timestamp_ms.has_value(), "a binary record carries its timestamp");
        require(std::isfinite(lat) && std::isfinite(lon), "binary coordinates are finite");
        require(std::fabs(lat) <= MAX_FEED_DEGREES && std::fabs(lon) <= MAX_FEED_DEGREES,
                "binary coordinates come from 32-bit integers");
        events.push_back({false, std::string(id), lat, lon, timestamp_ms, 0});
      },
      [&](int seq_type) {
        events.push_back({true, {}, 0.0, 0.0, std::nullopt, seq_type});
        if (history_throws) throw std::runtime_error("history handler fails");
      });
  return events;
}

void check_binary(std::string_view frame) {
  const std::vector<Event> events = decode_binary(frame, false);

  // Every record is at least a code and a body: 52 bytes for a position, 8 for an end of history.
  std::size_t positions = 0;
  for (const Event& event : events) positions += event.history ? 0 : 1;
  require(positions <= frame.size() / 52, "no more positions than whole position records fit");
  require(events.size() - positions <= frame.size() / 8, "no more history signals than records fit");

  // A failing history handler costs nothing after it.
  require(decode_binary(frame, true) == events, "a throwing history handler changes nothing");

  // Records never depend on bytes after them: a cut frame gives a prefix of the same callbacks.
  const std::string half(frame.substr(0, frame.size() / 2));
  const std::vector<Event> cut = decode_binary(half, false);
  require(cut.size() <= events.size(), "a cut frame gives no extra callbacks");
  for (std::size_t i = 0; i < cut.size(); ++i) require(cut[i] == events[i], "a cut frame gives a prefix");
}

void check_text(std::string_view text) {
  quaymark::FeedMessage message;
  message.binary = false;
  message.payload.assign(text);
  quaymark::_handle_message(
      message,
      [](std::string_view id, double lat, double lon, std::optional<std::uint64_t> timestamp_ms) {
        require(!id.empty(), "a JSON position has an id");
        require(!timestamp_ms.has_value(), "a JSON position has no timestamp");
        require(std::isfinite(lat) && std::isfinite(lon), "JSON coordinates are usable numbers");
      },
      [](int) { require(false, "JSON payloads carry no end of history"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A view of the fuzzer's own buffer, which ends exactly at the input's end, so that the address
  // sanitizer sees every read past the frame.
  const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1U) == 0) {
    check_binary(payload);
  } else {
    check_text(payload);
  }
  return 0;
}
