// `push`: loads a race and sends its marks to Expedition once.
#include "cli/cli_common.hpp"
#include "cli/commands.hpp"

namespace quaymark::cli {

namespace {

constexpr std::chrono::seconds SIGNALK_PUSH_WAIT{60};

}  // namespace

int run_push(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "push");
  const auto options = read_command_options(output, "push", args, MoreOptions::expedition_link);
  if (!options) return EXIT_USAGE;

  ToolForwarder tool(output, false, nmea_sentence_options(*options), options->signalk);
  if (!tool.load(*options)) return EXIT_FAILED;
  const auto outputs = open_outputs(*options, output, tool);
  if (!outputs) return EXIT_FAILED;
  tool->push_marks();
  // The Signal K writes go out on their own thread; a secured server waits for its admin's approval.
  const bool written = tool.finish_signalk(SIGNALK_PUSH_WAIT);
  close_outputs(tool, *outputs);
  return written ? EXIT_LOADED : EXIT_FAILED;
}

int run_push(const Args& args) {
  return with_own_output(run_push, args);
}

}  // namespace quaymark::cli
