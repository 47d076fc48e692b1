// The one list of outputs that the window and the tool iterate. Adding an output is its folder
// under src/outputs/ and its line here (beside the include of its header).
#include "outputs/output_kind.hpp"

#include <algorithm>

#include "outputs/ais/ais_output.hpp"
#include "outputs/expedition/expedition_output.hpp"
#include "outputs/nmea/nmea_output.hpp"
#include "outputs/signalk/signalk_output.hpp"

namespace quaymark {

std::vector<std::unique_ptr<const OutputKind>> output_kinds() {
  std::vector<std::unique_ptr<const OutputKind>> kinds;
  kinds.push_back(expedition_output());
  kinds.push_back(nmea_output());
  kinds.push_back(signalk_output());
  kinds.push_back(ais_output());
  return kinds;
}

bool settings_hold_secret(const std::vector<std::unique_ptr<const OutputKind>>& kinds,
                          const boost::json::object& config) {
  return std::any_of(kinds.begin(), kinds.end(),
                     [&](const auto& kind) { return kind->holds_secret(config); });
}

}  // namespace quaymark
