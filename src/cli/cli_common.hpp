// Shared pieces of the tool's commands: argument reading, time stamps, JSON text, the forwarder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "cli/cli_nmea.hpp"
#include "cli/cli_output.hpp"
#include "cli/commands.hpp"
#include "cli/repeat_folder.hpp"
#include "forwarding/forwarder.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "outputs/signalk/signalk_sink.hpp"

namespace quaymark::cli {

struct CommandOptions {
  std::string link;
  std::optional<std::string> class_id;
  std::string host;
  std::optional<int> tx_port;
  std::optional<int> rx_port;
  std::string output;
  std::optional<NmeaCommandOptions> nmea;  // --nmea and its options; nothing without --nmea
  std::optional<std::string> signalk;      // --signalk: the server's address, checked
  double speed = 1.0;                      // replay's --speed
  std::uint64_t from_ms = 0;               // replay's --from
};

// What a command takes besides LINK and --class: the Expedition link's --host and --tx-port
// (both required), --rx-port, the --nmea options and --signalk, or the required `-o FILE`.
// `replay_link` adds --speed and --from to those of the link.
enum class MoreOptions { none, expedition_link, output_file, replay_link };

// Reads LINK and the options. Gives the error text of a usage error, or nothing.
std::optional<std::string> parse_command_options(const Args& args, MoreOptions more, CommandOptions& options);

// The sentence options of --nmea for the forwarder's NMEA output; nothing without --nmea.
std::optional<NmeaOptions> nmea_sentence_options(const CommandOptions& options);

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

// Compact JSON whose reals read back to the same 64-bit value.
std::string write_json(const boost::json::value& value);

// `run`'s status lines, stamped, with a round of lines that repeats folded into a count: the
// forwarder's thread adds, the command's thread flushes at the end.
class FoldedStatus {
 public:
  explicit FoldedStatus(const ToolOutput& output);
  void add(const std::string& stamp, const std::string& message);
  void tick();
  void flush();

 private:
  std::mutex mutex_;
  RepeatFolder folder_;
};

// The forwarder of one command, with the tool's outputs: its status lines go to standard error
// (with a time stamp for `run`, and repeats folded). The tool leaves the feed's renewal off.
// The NMEA and Signal K outputs are among its outputs only when the options ask for them, so that
// a command without them says nothing of them at all.
// How a command sets up its forwarder.
struct ToolSetup {
  bool stamped = false;  // status lines with the time of day, repeats folded (run, replay)
  std::optional<NmeaOptions> nmea;
  std::optional<std::string> signalk;
  ForwarderTimings timings;      // the program's, unless a replay scales them
  DocumentFetch fetch_document;  // the download, unless set
};

class ToolForwarder {
 public:
  explicit ToolForwarder(const ToolOutput& output, bool stamped = false,
                         const std::optional<NmeaOptions>& nmea = std::nullopt,
                         const std::optional<std::string>& signalk = std::nullopt);
  ToolForwarder(const ToolOutput& output, ToolSetup setup);
  // Loads the race and selects --class when one is given; true after a successful load of a race
  // that lists the class (an unknown one is refused with the list of the race's classes). False
  // at once, without waiting for the download, when `stop_requested` says so.
  bool load(const CommandOptions& options, const std::function<bool()>& stop_requested = {});
  Forwarder& operator*() { return forwarder_; }
  Forwarder* operator->() { return &forwarder_; }
  ExpeditionSink& expedition() { return *expedition_; }
  NmeaSink* nmea() { return nmea_.get(); }           // nullptr without --nmea
  SignalkSink* signalk() { return signalk_.get(); }  // nullptr without --signalk
  // Waits until the Signal K writes queued so far are done, at most `limit`; true when done (or
  // without --signalk). Says on standard error what was left.
  bool finish_signalk(std::chrono::milliseconds limit);
  // Prints a status line as the forwarder's own are, from any thread, for as long as it is kept:
  // it outlives the forwarder.
  std::function<void(const std::string&)> status_printer() const;

 private:
  // Flushes the folded lines once the forwarder, declared after it, is gone and says no more.
  struct Flush {
    std::shared_ptr<FoldedStatus> folded;
    ~Flush();
  };

  ToolOutput output_;
  Flush flush_;
  std::shared_ptr<ExpeditionSink> expedition_;
  std::shared_ptr<NmeaSink> nmea_;
  std::shared_ptr<SignalkSink> signalk_;
  Forwarder forwarder_;
};

// How often a waiting command looks whether it was asked to stop.
inline constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL{100};

// Waits (up to 10 s) until the link's host name has resolved or failed; false when the time ran
// out or `stop_requested` said so.
bool wait_for_host(ExpeditionUDP& link, const std::function<bool()>& stop_requested = {});
bool wait_for_host(PrintingNmea& link, const std::function<bool()>& stop_requested = {});

// Creates the link that prints every sentence sent or received; reports why it could not.
std::shared_ptr<ExpeditionUDP> open_printing_link(const CommandOptions& options, const ToolOutput& output);

// Opens the --nmea output, its news said through `tool`'s status lines; nothing without --nmea,
// and nothing after reporting why it could not be opened.
std::shared_ptr<PrintingNmea> open_printing_nmea(const CommandOptions& options, const ToolOutput& output,
                                                 const ToolForwarder& tool);

// The Expedition link and the --nmea output (null without --nmea), handed to the tool's forwarder.
struct ToolOutputs {
  std::shared_ptr<ExpeditionUDP> link;
  std::shared_ptr<PrintingNmea> nmea;
};

// Opens both outputs, waits until their host names have resolved or failed (a name that fails is
// said by the link and by each send), and hands them to the tool's forwarder; nothing after
// reporting why one could not be opened.
std::optional<ToolOutputs> open_outputs(const CommandOptions& options, const ToolOutput& output,
                                        ToolForwarder& tool,
                                        const std::function<bool()>& stop_requested = {});

// Takes the outputs from the tool's forwarder and closes them.
void close_outputs(ToolForwarder& tool, const ToolOutputs& outputs);

}  // namespace quaymark::cli
