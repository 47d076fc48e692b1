// `push`: loads a race and sends its marks to Expedition once.
#include "cli/cli_common.hpp"
#include "cli/commands.hpp"

namespace quaymark::cli {

int run_push(const Args& args) {
  CommandOptions options;
  if (auto error = parse_command_options(args, true, options)) return usage_error("push", *error);

  auto session = TracTracSession::create([](const std::string& message) { print_err_line(message); });
  if (!load_for_command(*session, options)) return EXIT_FAILED;
  auto link = open_printing_link(options);
  if (!link) return EXIT_FAILED;
  session->set_udp(link);
  session->push_marks_to_expedition();
  session->set_udp(nullptr);
  link->close();
  return EXIT_LOADED;
}

}  // namespace quaymark::cli
