// `run`: the headless forwarder. Loads, pushes, follows the live feed and the course, and keeps
// the heartbeat going until it is interrupted.
#include <chrono>
#include <thread>

#include "cli/cli_common.hpp"
#include "cli/cli_signals.hpp"
#include "cli/commands.hpp"

namespace quaymark::cli {

int run_run(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "run");
  const auto options = read_command_options(output, "run", args, MoreOptions::expedition_link);
  if (!options) return EXIT_USAGE;

  const StopSignals signals;
  const auto stop_requested = [] { return StopSignals::requested(); };
  ToolForwarder tool(output, true, nmea_sentence_options(*options), options->signalk);
  if (!tool.load(*options, stop_requested)) return EXIT_FAILED;
  const auto outputs = open_outputs(*options, output, tool, stop_requested);
  if (!outputs) return EXIT_FAILED;
  // The same flow as the window's after a load, without the renewal: feed, push, heartbeat.
  tool->forward(true);
  tool->start_heartbeat();

  while (!StopSignals::requested()) std::this_thread::sleep_for(STOP_CHECK_INTERVAL);

  tool->stop_heartbeat();
  tool->stop_live();
  close_outputs(tool, *outputs);
  return EXIT_LOADED;
}

int run_run(const Args& args) {
  return with_own_output(run_run, args);
}

}  // namespace quaymark::cli
