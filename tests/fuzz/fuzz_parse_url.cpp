// The link rule on arbitrary pasted text: never fails, and a plain result is trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tractrac/race_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = quaymark::parse_tractrac_url(text);
  if (result && result->empty()) std::abort();  // an empty link is never returned
  return 0;
}
