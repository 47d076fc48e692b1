#include "tractrac/feed/ws_options.hpp"

#include <string>

namespace quaymark {

std::string duration_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace quaymark
