// The NMEA 0183 output as an output: its `outputs.nmea` member of the settings file, its section
// of the Settings dialog, the UDP destination or TCP server its settings make on the sink, and the
// tool's --nmea options.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/nmea/sentence_target.hpp"
#include "outputs/output_kind.hpp"

namespace quaymark {

// The NMEA output as `outputs.nmea` describes it; a member that is missing or of the wrong kind
// takes its default. Ranges are the output's own to check (nmea_options_error).
struct NmeaOutputSettings {
  bool enabled = false;
  bool tcp = false;  // `transport` "tcp": a TCP server; anything else: UDP
  std::string host = "127.0.0.1";
  int port = 10110;
  bool broadcast = false;
  std::string talker = "GP";
  int name_length = 6;
  int decimals = 3;
  bool operator==(const NmeaOutputSettings&) const = default;
};
NmeaOutputSettings read_nmea_settings(const boost::json::object& config);

// The sentence options the settings ask for (not yet checked).
NmeaOptions nmea_options_from(const NmeaOutputSettings& settings);

// Where --nmea sends: "udp:HOST:PORT", "tcp:PORT" (every local address) or "tcp:ADDRESS:PORT".
using NmeaTarget = SentenceTarget;

// The target `text` names, or the usage error's text.
std::optional<std::string> parse_nmea_target(std::string_view text, NmeaTarget& target);

// Reads one of --nmea-talker, --nmea-name-length and --nmea-decimals into `options`, checked on
// its own (so the error names the option). Gives the usage error's text, or nothing.
std::optional<std::string> read_nmea_option(std::string_view option, const std::string& value,
                                            NmeaOptions& options);

// The window's NMEA output at work, and the tool's: one per --nmea, each sentence that went out
// printed tagged "nmea".
std::unique_ptr<OutputRunner> nmea_runner(OutputHost host);
std::unique_ptr<ToolRun> nmea_tool_run(const NmeaTarget& target, const NmeaOptions& options,
                                       const ToolHost& host);

std::unique_ptr<OutputKind> nmea_output();

}  // namespace quaymark
