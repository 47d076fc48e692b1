// `run`: the headless forwarder. Loads, pushes, follows the live feed and the course, and keeps
// the heartbeat going until it is interrupted.
#include <chrono>
#include <thread>

#include "cli/cli_common.hpp"
#include "cli/cli_signals.hpp"
#include "cli/commands.hpp"
#include "cli/tool_forwarder.hpp"

namespace quaymark::cli {

int run_run(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "run");
  const auto options = read_command_options(output, "run", args, MoreOptions::expedition_link);
  if (!options) return EXIT_USAGE;

  const StopSignals signals;
  const auto stop_requested = [] { return StopSignals::requested(); };
  ToolForwarder tool(output, true, options->outputs);
  if (!tool.load(*options, stop_requested)) return EXIT_FAILED;
  if (!tool.open_outputs(*options, stop_requested)) return EXIT_FAILED;
  // The same flow as the window's after a load, without the renewal: feed, push, heartbeat.
  tool->forward(true);
  tool->start_heartbeat();

  while (!StopSignals::requested()) std::this_thread::sleep_for(STOP_CHECK_INTERVAL);

  tool->stop_heartbeat();
  tool->stop_live();
  tool.close_outputs();
  return EXIT_LOADED;
}

int run_run(const Args& args) {
  return with_own_output(run_run, args);
}

}  // namespace quaymark::cli
