// The AIS output as an output: its `outputs.ais` member of the settings file, its section of the
// Settings dialog, the UDP destination or TCP server its settings make on the sink (the NMEA
// output's transports), and the tool's --ais options.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "outputs/ais/ais_sink.hpp"
#include "outputs/nmea/sentence_target.hpp"
#include "outputs/output_kind.hpp"

namespace quaymark {

// The AIS output as `outputs.ais` describes it; a member that is missing or of the wrong kind
// takes its default. Ranges are the output's own to check (ais_options_error).
struct AisOutputSettings {
  bool enabled = false;
  bool tcp = false;  // `transport` "tcp": a TCP server; anything else: UDP
  std::string host = "127.0.0.1";
  int port = 10110;
  bool broadcast = false;
  int mid = ais::DEFAULT_MID;
  int interval = 60;  // seconds
  bool operator==(const AisOutputSettings&) const = default;
};
AisOutputSettings read_ais_settings(const boost::json::object& config);

// The sink's options the settings ask for (not yet checked).
AisOptions ais_options_from(const AisOutputSettings& settings);

// Where --ais sends: "udp:HOST:PORT", "tcp:PORT" (every local address) or "tcp:ADDRESS:PORT".
using AisTarget = SentenceTarget;

// The target `text` names, or the usage error's text.
std::optional<std::string> parse_ais_target(std::string_view text, AisTarget& target);

// Reads --ais-mid into `options`. Gives the usage error's text, or nothing.
std::optional<std::string> read_ais_option(std::string_view option, const std::string& value,
                                           AisOptions& options);

// The window's AIS output at work, and the tool's: one per --ais, each sentence that went out
// printed tagged "ais".
std::unique_ptr<OutputRunner> ais_runner(OutputHost host);
std::unique_ptr<ToolRun> ais_tool_run(const AisTarget& target, const AisOptions& options,
                                      const ToolHost& host);

std::unique_ptr<OutputKind> ais_output();

}  // namespace quaymark
