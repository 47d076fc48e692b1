// What a WebSocket connection of the live feed is opened with, in the program and, carried over
// its frames, in the feed process alike.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quaymark {

struct WebSocketOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
  std::chrono::milliseconds open_timeout{20000};
  // Once connected: nothing at all received for this long ends the connection. A ping goes out at
  // half of it, so a quiet server that answers pings stays connected. Zero: no limit.
  std::chrono::milliseconds idle_timeout{40000};
  // How long a close handshake waits for the server: ours, or the one that follows a broken frame
  // or the server's close frame. Then the connection is dropped.
  std::chrono::milliseconds close_timeout{3000};
  std::string impersonate = "chrome120";
  std::string ca_file;  // extra trusted roots (tests); the system's roots are always trusted

  bool operator==(const WebSocketOptions&) const = default;
};

// A limit as the clients' texts name it: "20 s", "300 ms".
std::string duration_text(std::chrono::milliseconds limit);

}  // namespace quaymark
