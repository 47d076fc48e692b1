// Shared pieces of the tool's commands: argument reading, time stamps, output lines, JSON text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "cli/commands.hpp"
#include "forwarding/forwarder.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/expedition/udp_sender.hpp"

namespace quaymark::cli {

struct CommandOptions {
  std::string link;
  std::optional<std::string> class_id;
  std::string host;
  std::optional<int> tx_port;
  std::optional<int> rx_port;
  std::string output;
};

// What a command takes besides LINK and --class: the Expedition link's --host and --tx-port
// (both required) and --rx-port, or the required `-o FILE`.
enum class MoreOptions { none, expedition_link, output_file };

// Reads LINK and the options. Gives the error text of a usage error, or nothing.
std::optional<std::string> parse_command_options(const Args& args, MoreOptions more, CommandOptions& options);

// Prints the usage error and the usage text to standard error; returns EXIT_USAGE.
int usage_error(std::string_view command, const std::string& error);

// The options of `command`, or nothing after printing the usage error.
std::optional<CommandOptions> read_command_options(std::string_view command, const Args& args,
                                                   MoreOptions more);

// The local time of day as "[HH:MM:SS.mmm] ".
std::string time_stamp();

// Writes one whole line to standard output or standard error; callable from any thread.
void print_out_line(const std::string& line);
void print_err_line(const std::string& line);

// Compact JSON whose reals read back to the same 64-bit value.
std::string write_json(const boost::json::value& value);

// The forwarder of one command, with the tool's outputs: its status lines go to standard error
// (with a time stamp for `run`). The tool leaves the feed's renewal off.
class ToolForwarder {
 public:
  explicit ToolForwarder(bool stamped = false);
  // Loads the race and selects --class when one is given; true after a successful load.
  bool load(const CommandOptions& options);
  Forwarder& operator*() { return forwarder_; }
  Forwarder* operator->() { return &forwarder_; }
  ExpeditionSink& expedition() { return *expedition_; }

 private:
  std::shared_ptr<ExpeditionSink> expedition_;
  Forwarder forwarder_;
};

// Creates the link that prints every sentence sent or received; reports why it could not.
std::shared_ptr<ExpeditionUDP> open_printing_link(const CommandOptions& options);

}  // namespace quaymark::cli
