// Shared pieces of the tool's commands: reading their arguments (the outputs' options among
// them), usage errors and time stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_output.hpp"
#include "cli/commands.hpp"
#include "cli/json_writer.hpp"
#include "outputs/output_kind.hpp"

namespace quaymark::cli {

struct CommandOptions {
  std::string link;
  std::optional<std::string> class_id;
  std::string host;
  std::optional<int> tx_port;
  std::optional<int> rx_port;
  std::string output;
  // The options of the outputs beside Expedition, one entry per output of output_kinds(), in its
  // order; an output whose options were not given has none.
  std::vector<ToolChoices> outputs;
  double speed = 1.0;         // replay's --speed
  std::uint64_t from_ms = 0;  // replay's --from
};

// What a command takes besides LINK and --class: the Expedition link's --host and --tx-port
// (both required), --rx-port and the options of the other outputs, or the required `-o FILE`.
// `replay_link` adds --speed and --from to those of the link.
enum class MoreOptions { none, expedition_link, output_file, replay_link };

// Reads LINK and the options. Gives the error text of a usage error, or nothing. An output's
// target option (--nmea, --signalk) may be given more than once, each one more output, but not
// twice with the same value; the other options of the link and the outputs go once.
std::optional<std::string> parse_command_options(const Args& args, MoreOptions more, CommandOptions& options);

// Prints the usage error and the usage text to standard error; returns EXIT_USAGE.
int usage_error(const ToolOutput& output, std::string_view command, const std::string& error);

// The options of `command`, or nothing after printing the usage error.
std::optional<CommandOptions> read_command_options(const ToolOutput& output, std::string_view command,
                                                   const Args& args, MoreOptions more);

// The local time of day as "[HH:MM:SS.mmm] ".
std::string time_stamp();

// Runs `command` with an output of its own, everything written (or the grace over) when it returns:
// the one-argument commands that tests and benchmarks call in-process.
int with_own_output(int (*command)(const Args&, const ToolOutput&), const Args& args);

// The help lines of every output's options, in the order of the list.
std::string output_options_help();

}  // namespace quaymark::cli
