// Shared pieces of the tool's commands: argument reading, time stamps, output lines, JSON text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "cli/commands.hpp"
#include "forwarding/session.hpp"

namespace quaymark::cli {

struct CommandOptions {
  std::string link;
  std::optional<std::string> class_id;
  std::string host;
  std::optional<int> tx_port;
  std::optional<int> rx_port;
};

// Reads LINK and the options; `with_link_options` allows --host, --tx-port and --rx-port and
// makes --host and --tx-port required. Gives the error text of a usage error, or nothing.
std::optional<std::string> parse_command_options(const Args& args, bool with_link_options,
                                                 CommandOptions& options);

// Prints the usage error and the usage text to standard error; returns EXIT_USAGE.
int usage_error(std::string_view command, const std::string& error);

// The local time of day as "[HH:MM:SS.mmm] ".
std::string time_stamp();

// Writes one whole line to standard output or standard error; callable from any thread.
void print_out_line(const std::string& line);
void print_err_line(const std::string& line);

// Compact JSON whose reals read back to the same 64-bit value.
std::string write_json(const boost::json::value& value);

// Loads the race and selects the class when one is given; true after a successful load.
bool load_for_command(TracTracSession& session, const CommandOptions& options);

// Creates the link that prints every sentence sent or received; reports why it could not.
std::shared_ptr<ExpeditionUDP> open_printing_link(const CommandOptions& options);

}  // namespace quaymark::cli
