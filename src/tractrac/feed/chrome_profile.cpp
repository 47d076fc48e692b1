#include "tractrac/feed/chrome_profile.hpp"

#include <array>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

namespace quaymark {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::string_view EXTENSIONS = "permessage-deflate; client_max_window_bits";

// The upgrade request's fields in Chrome's order; an empty value means "taken from elsewhere"
// (Beast's Host and key, or the caller's headers).
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> HEADER_ORDER = {{
    {"Host", ""},
    {"Connection", "Upgrade"},
    {"Pragma", "no-cache"},
    {"Cache-Control", "no-cache"},
    {"User-Agent", ""},
    {"Upgrade", "websocket"},
    {"Origin", ""},
    {"Sec-WebSocket-Version", "13"},
    {"Accept-Encoding", "gzip, deflate, br"},
    {"Accept-Language", "en-US,en;q=0.9"},
    {"Sec-WebSocket-Key", ""},
    {"Sec-WebSocket-Extensions", EXTENSIONS},
}};

}  // namespace

void Chrome120Profile::arrange_request(boost::beast::websocket::request_type& req,
                                       const std::vector<std::pair<std::string, std::string>>& extra) {
  const std::string host(req[http::field::host]);
  const std::string key(req[http::field::sec_websocket_key]);
  auto extra_value = [&](std::string_view wanted) -> const std::string* {
    for (const auto& [n, v] : extra) {
      if (beast::iequals(n, wanted)) return &v;
    }
    return nullptr;
  };
  req.clear();
  for (const auto& [field, fixed] : HEADER_ORDER) {
    if (field == "Host") {
      req.insert(field, host);
    } else if (field == "Sec-WebSocket-Key") {
      req.insert(field, key);
    } else if (const std::string* given = extra_value(field)) {
      req.insert(field, *given);
    } else if (!fixed.empty()) {
      req.insert(field, fixed);
    }
  }
  for (const auto& [n, v] : extra) {
    bool placed = false;
    for (const auto& entry : HEADER_ORDER) placed = placed || beast::iequals(n, entry.first);
    if (!placed) req.insert(n, v);
  }
}

}  // namespace quaymark
