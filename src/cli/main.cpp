// quaymark-cli: the headless tool over the core library.
#include <iostream>
#include <string>

#include "cli/commands.hpp"

int main(int argc, char** argv) {
  using namespace quaymark::cli;
  Args args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << usage_text();
    return EXIT_USAGE;
  }
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << usage_text();
    return 0;
  }
  if (command == "inspect") return run_inspect(args);
  if (command == "push") return run_push(args);
  if (command == "decode") return run_decode(args);
  if (command == "run") return run_run(args);
  if (command == "gpx") return run_gpx(args);
  std::cerr << "quaymark-cli: unknown command '" << command << "'\n\n" << usage_text();
  return EXIT_USAGE;
}
