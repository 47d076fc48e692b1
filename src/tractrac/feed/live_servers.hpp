// The live data servers' WebSocket addresses, derived from the race document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

namespace quaymark {

inline constexpr std::array<std::string_view, 2> STAGING_HOSTS = {"ttstaging1", "ttstaging2"};
inline constexpr std::string_view STAGING_WS_PREFIX = "ws://ttstaging1:20891";

// The ordered, distinct addresses to try, each ending in "snapping=false&liveTime=<now ms>".
std::vector<std::string> get_dataservers(const boost::json::value& race_data);
std::vector<std::string> get_dataservers(const boost::json::value& race_data, std::uint64_t now_ms);

// The most addresses one race's feed tries: a document listing thousands would otherwise keep
// the feed connecting without end.
inline constexpr std::size_t MAX_DATASERVERS = 20;

// Keeps the first `cap` addresses of the list and returns how many it held before.
std::size_t cap_dataservers(std::vector<std::string>& addresses, std::size_t cap = MAX_DATASERVERS);

// "Using the first 20 of 3000 data servers."
std::string dataservers_cap_status(std::size_t cap, std::size_t total);

// One address in its TLS form, or unchanged.
std::string _to_wss_uri(std::string_view uri);

}  // namespace quaymark
