// The settings file reader on arbitrary text; whatever it accepts must survive a write and a read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "main_lite/settings_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  boost::json::object config = quaymark::parse_settings(text);
  (void)quaymark::read_udp_settings(config);
  std::string written = quaymark::format_settings(config);
  for (unsigned char c : written) {
    if (c >= 0x80) std::abort();  // the file is pure ASCII
  }
  boost::json::object again = quaymark::parse_settings(written);
  if (again != config) std::abort();
  if (quaymark::format_settings(again) != written) std::abort();
  return 0;
}
