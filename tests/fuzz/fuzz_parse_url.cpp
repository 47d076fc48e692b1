// The link rule on arbitrary pasted text: never fails, never gives an empty link.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/race_document.hpp"

namespace {

using quaymark::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> result = quaymark::parse_tractrac_url(text);
  if (!result) return 0;
  require(!result->empty(), "an empty link is never returned");

  const std::string_view trimmed = quaymark::trim_space(text);
  if (*result == trimmed) {
    // The document link itself: trimmed, and taken again as it is.
    require(result->starts_with("http") && result->ends_with(".json"), "a plain link is an http….json link");
    require(quaymark::parse_tractrac_url(*result) == result, "a document link gives itself again");
  } else {
    // A decoded "target" value: whatever bytes the escapes held, the link is UTF-8 text.
    require(trimmed.find('?') != std::string_view::npos, "only a query gives a link other than the text");
    require(quaymark::fuzz::is_valid_utf8(*result), "a decoded target is valid UTF-8");
  }
  return 0;
}
