// The receive loop's line splitting on arbitrary datagrams.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Expedition/udp_sender.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view datagram(reinterpret_cast<const char*>(data), size);
  for (const auto& line : quaymark::ExpeditionUDP::split_lines(datagram)) {
    if (line.empty()) std::abort();
    if (line.find_first_of("\r\n\v\f\x1c\x1d\x1e") != std::string::npos) std::abort();
    for (unsigned char c : line) {
      if (c == 0) continue;
      // Bytes above 127 only appear as parts of U+FFFD.
      if (c >= 0x80 && c != 0xEF && c != 0xBF && c != 0xBD) std::abort();
    }
  }
  return 0;
}
