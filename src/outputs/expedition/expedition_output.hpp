// The Expedition link as an output: its `udp` member of the settings file, its section of the
// Settings dialog and the link its settings make on the sink. The tool's link is its own (its
// --host and --tx-port are required), so the output has no tool options.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "outputs/output_kind.hpp"

namespace quaymark {

// The Expedition link as the `udp` member describes it, with its fallbacks applied.
struct UdpLinkSettings {
  bool enabled = false;
  std::string host = "127.0.0.1";
  int tx_port = 10110;
  std::optional<int> rx_port;  // none when absent, 0 or unreadable
};

// Reads `udp` of the settings; a missing member, or one that is not an object, counts as empty.
UdpLinkSettings read_udp_settings(const boost::json::object& config);

std::unique_ptr<OutputKind> expedition_output();

}  // namespace quaymark
