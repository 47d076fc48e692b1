// Live server addresses from arbitrary documents, and the TLS rewrite of arbitrary addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "tractrac/live_servers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quaymark::_to_wss_uri(text);
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(text, ec);
  if (ec) return 0;
  auto list = quaymark::get_dataservers(doc, 1700000000000ULL);
  std::set<std::string> distinct(list.begin(), list.end());
  if (distinct.size() != list.size()) std::abort();  // the list never repeats an address
  for (const auto& address : list) {
    if (address.find("snapping=false&liveTime=1700000000000") == std::string::npos) std::abort();
  }
  return 0;
}
