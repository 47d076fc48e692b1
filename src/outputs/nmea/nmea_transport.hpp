// Where the NMEA output's sentences go: a UDP destination or the clients of a TCP server.
#pragma once

#include <string>
#include <vector>

#include "forwarding/mark_sink.hpp"

namespace quaymark {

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
