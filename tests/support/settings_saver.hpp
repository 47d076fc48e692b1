// The settings that the saver helper writes in round `round`, large enough that a kill often
// lands in the middle of a save, yet within the 1 MB a settings file may have. Every member depends on the
// round, so a file mixed from two rounds never equals the settings of its own round.
#pragma once

#include <string>

#include <boost/json.hpp>

namespace quaymark::test {

inline constexpr int SAVER_CLASS_ENTRIES = 14000;

inline boost::json::object saver_settings(long long round) {
  const std::string r = std::to_string(round);
  boost::json::object classes;
  for (int k = 0; k < SAVER_CLASS_ENTRIES; ++k) {
    classes["https://example.org/race-" + std::to_string(k) + ".json"] = "cls-" + r + "-" + std::to_string(k);
  }
  return boost::json::object{
      {"round", round},
      {"url", "https://example.org/round-" + r + ".json"},
      {"theme", round % 2 == 0 ? "dark" : "light"},
      {"udp", boost::json::object{{"enabled", true}, {"tx_port", 10110 + round % 100}}},
      {"class_by_race", std::move(classes)}};
}

}  // namespace quaymark::test
