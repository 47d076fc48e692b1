// The settings file reader on arbitrary text; whatever it accepts must survive a write and a read.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json.hpp>

#include "fuzz/fuzz_checks.hpp"
#include "outputs/expedition/expedition_output.hpp"
#include "settings/settings_json.hpp"

namespace {

namespace json = boost::json;
using quaymark::fuzz::require;

// The writer must give each real the text that reads back to exactly that real.
void check_real_text(double value) {
  const std::string text = quaymark::format_settings(json::value(value));
  require(quaymark::fuzz::is_ascii(text), "a real is written in ASCII");
  if (std::isnan(value)) {
    require(text == "null", "NaN, which JSON lacks, is written as null");
    return;
  }
  if (std::isinf(value)) {
    require(text == (value < 0 ? "-1e400" : "1e400"), "an infinite real is written as 1e400");
    return;
  }
  double back = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  require(ec == std::errc() && end == text.data() + text.size(), "a real is written as a number");
  require(back == value && std::signbit(back) == std::signbit(value), "a written real reads back exactly");
}

void check_reals(const json::value& value) {
  if (value.is_double()) check_real_text(value.get_double());
  if (const json::array* array = value.if_array()) {
    for (const json::value& element : *array) check_reals(element);
  }
  if (const json::object* object = value.if_object()) {
    for (const auto& entry : *object) check_reals(entry.value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json::object config = quaymark::parse_settings(text);

  const quaymark::UdpLinkSettings udp = quaymark::read_udp_settings(config);
  require(!udp.host.empty(), "the link always has a host");
  require(!udp.rx_port || *udp.rx_port != 0, "a receive port of 0 means none");

  const std::string written = quaymark::format_settings(config);
  require(quaymark::fuzz::is_ascii(written), "the file is pure ASCII");
  require(!written.ends_with('\n'), "no line end after the closing brace");
  require(config.empty() == (written == "{}"), "an empty object is written {}");
  check_reals(json::value(config));

  const json::object again = quaymark::parse_settings(written);
  require(again == config, "the file reads back as written");
  require(quaymark::format_settings(again) == written, "writing again gives the same text");
  return 0;
}
