// Live server addresses from arbitrary documents, and the TLS rewrite of arbitrary addresses.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "fuzz/fuzz_checks.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/feed/live_servers.hpp"

namespace {

using quaymark::fuzz::require;

constexpr std::uint64_t NOW_MS = 1700000000000ULL;
// Spells out NOW_MS, as QUERY_LATER spells NOW_MS + 1000; the three must be changed together.
constexpr std::string_view QUERY_NOW = "?snapping=false&liveTime=1700000000000";
constexpr std::string_view QUERY_LATER = "?snapping=false&liveTime=1700000001000";

// The second check feeds the result back in, so an address already rewritten must come out
// untouched.
void check_conversion(std::string_view address) {
  const std::string converted = quaymark::_to_wss_uri(address);
  require(converted == address || converted.starts_with("wss://"), "an address is kept or made wss://");
  require(quaymark::_to_wss_uri(converted) == converted, "converting twice changes nothing more");
}

// Tells whether the document itself supplies a first address, under either spelling of the key; a
// value that is not a string does not count.
bool has_ws_uri(const boost::json::value& doc) {
  const boost::json::value* parameters = quaymark::member(doc, "parameters");
  if (!quaymark::is_filled(parameters)) return false;
  const boost::json::value* uri = quaymark::filled_else(*parameters, "ws-uri", "ws_uri");
  return quaymark::is_filled(uri) && uri->is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Done before parsing, so that input which is not JSON still exercises the rewrite.
  check_conversion(text);

  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(text, ec);
  if (ec) return 0;

  const std::vector<std::string> list = quaymark::get_dataservers(doc, NOW_MS);
  require(std::set<std::string>(list.begin(), list.end()).size() == list.size(), "the list never repeats");
  for (std::size_t i = 0; i < list.size(); ++i) {
    require(list[i].ends_with(QUERY_NOW), "every address ends in the live query");
    // Beside the ws-uri itself, every address was built or converted from a "ws" address.
    if (i > 0 || !has_ws_uri(doc))
      require(list[i].starts_with("ws"), "data-server addresses are WebSocket ones");
  }
  const boost::json::value* servers_value = quaymark::member(doc, "dataservers");
  // if_array gives null for another kind of value, so a missing key and a non-array share the else
  // branch.
  if (const boost::json::array* servers = servers_value != nullptr ? servers_value->if_array() : nullptr) {
    // An upper bound only, because the list may be shorter than the entries: two equal addresses
    // may appear just once.
    require(list.size() <= servers->size() + 1, "at most one address per entry and the ws-uri");
    for (const boost::json::value& entry : *servers) {
      if (const boost::json::string* address = entry.if_string()) check_conversion(*address);
    }
  } else {
    require(list.size() <= 1, "without data servers only the ws-uri is left");
  }

  // The clock only changes the liveTime value.
  const std::vector<std::string> later = quaymark::get_dataservers(doc, NOW_MS + 1000);
  require(later.size() == list.size(), "the same addresses at another time");
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The ending is tested first because the subtraction after it would wrap on an address shorter
    // than the query; the earlier loop has already established the same for list[i].
    require(later[i].ends_with(QUERY_LATER) &&
                std::string_view(later[i]).substr(0, later[i].size() - QUERY_LATER.size()) ==
                    std::string_view(list[i]).substr(0, list[i].size() - QUERY_NOW.size()),
            "addresses differ only in liveTime");
  }
  return 0;
}
