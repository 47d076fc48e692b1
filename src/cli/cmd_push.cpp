// `push`: loads a race and sends its marks to Expedition once.
#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "cli/tool_forwarder.hpp"

namespace quaymark::cli {

namespace {

// The Signal K writes go out on their own thread; a secured server waits for its admin's approval.
constexpr std::chrono::seconds OUTPUTS_PUSH_WAIT{60};

}  // namespace

int run_push(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "push");
  const auto options = read_command_options(output, "push", args, MoreOptions::expedition_link);
  if (!options) return EXIT_USAGE;

  ToolForwarder tool(output, false, options->outputs);
  if (!tool.load(*options)) return EXIT_FAILED;
  if (!tool.open_outputs(*options)) return EXIT_FAILED;
  tool->push_marks();
  const bool written = tool.finish_outputs(OUTPUTS_PUSH_WAIT);
  tool.close_outputs();
  return written ? EXIT_LOADED : EXIT_FAILED;
}

int run_push(const Args& args) {
  return with_own_output(run_push, args);
}

}  // namespace quaymark::cli
