// `push`: loads a race and sends its marks to Expedition once.
#include "cli/cli_common.hpp"
#include "cli/commands.hpp"

namespace quaymark::cli {

int run_push(const Args& args) {
  const auto options = read_command_options("push", args, MoreOptions::expedition_link);
  if (!options) return EXIT_USAGE;

  ToolForwarder tool;
  if (!tool.load(*options)) return EXIT_FAILED;
  auto link = open_printing_link(*options);
  if (!link) return EXIT_FAILED;
  tool.expedition().set_link(link);
  tool->push_marks();
  tool.expedition().set_link(nullptr);
  link->close();
  return EXIT_LOADED;
}

}  // namespace quaymark::cli
