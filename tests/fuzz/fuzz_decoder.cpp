// Feeds arbitrary payloads to the frame decoder: the first byte picks binary or text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tractrac/record_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  quaymark::FeedMessage message;
  message.binary = (data[0] & 1U) == 0;
  message.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  quaymark::_handle_message(
      message,
      [](std::string_view id, double lat, double lon, std::optional<std::uint64_t>) {
        // Every delivered id is non-empty; binary ids are the 36-character form.
        if (id.empty()) std::abort();
        (void)lat;
        (void)lon;
      },
      [](int) {});
  return 0;
}
