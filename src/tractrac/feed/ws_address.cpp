#include "tractrac/feed/ws_address.hpp"

#include <boost/url/parse.hpp>

#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

WsAddress parse_ws_address(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw WebSocketError("invalid address: " + parsed.error().message());
  const auto& u = *parsed;
  WsAddress t;
  if (u.scheme() == "wss") {
    t.secure = true;
  } else if (u.scheme() != "ws") {
    throw WebSocketError("unsupported scheme \"" + std::string(u.scheme()) + "\"");
  }
  const bool ipv6 = u.host_type() == boost::urls::host_type::ipv6;
  t.host_is_ip = ipv6 || u.host_type() == boost::urls::host_type::ipv4;
  t.host = ipv6 ? u.host_address() : std::string(u.encoded_host());
  if (t.host.empty()) throw WebSocketError("address has no host");
  const std::string default_port = t.secure ? "443" : "80";
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : default_port;
  t.host_header = std::string(u.encoded_host_and_port());
  // A browser leaves the default port out of Host.
  if (t.port == default_port) {
    t.host_header = t.host;
    if (ipv6) t.host_header.insert(0, 1, '[').push_back(']');
  }
  t.path = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) {
    t.path += '?';
    t.path += u.encoded_query();
  }
  return t;
}

}  // namespace quaymark
