// A ws:// or wss:// address taken apart for connecting.
#pragma once

#include <string>

namespace quaymark {

struct WsAddress {
  bool secure = false;
  std::string host;  // for resolving, verification and SNI (no brackets)
  std::string port;
  std::string host_header;  // host[:port] as sent in Host
  std::string path;         // path and query
  bool host_is_ip = false;
};

// Throws WebSocketError for an address that is not a ws:// or wss:// address with a host.
WsAddress parse_ws_address(const std::string& url);

}  // namespace quaymark
