// Where the NMEA output's sentences go: a UDP destination or the clients of a TCP server.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "forwarding/mark_sink.hpp"

namespace quaymark {

// An output's label as its transports' threads are named: "NMEA" → "Nmea" ("NmeaTCP").
inline std::string thread_label(std::string_view label) {
  std::string out(label);
  for (std::size_t i = 1; i < out.size(); ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

class NmeaTransport {
 public:
  virtual ~NmeaTransport() = default;
  // Sends one framed sentence (CR LF included), never waiting for a peer. Nothing when it went out;
  // else why not, worded to follow "… error sending …: ".
  virtual SinkError send(std::string sentence) = 0;
  // The current course as a whole, framed sentences (its waypoints, then its route), for a listener
  // that joins later to be sent first; empty when there is none. Replaces what it was told before;
  // never waits for a peer. A transport without listeners that join ignores it.
  virtual void set_course(std::vector<std::string> /*sentences*/) {}
  // What the status texts call it ("UDP 127.0.0.1:10110", "TCP port 10110").
  virtual std::string description() const = 0;
};

}  // namespace quaymark
