#include <iostream>

#include "cli/commands.hpp"

namespace quaymark::cli {

int run_run(const Args& /*args*/) {
  std::cerr << "quaymark-cli run: not available yet\n";
  return EXIT_USAGE;
}

}  // namespace quaymark::cli
