/*
 * Refuses the inspect command: arguments are ignored and EXIT_USAGE is returned.
 */
#include <iostream>

#include "cli/commands.hpp"

namespace quaymark::cli {

int run_inspect(const Args& /*args*/) {
  std::cerr << "quaymark-cli inspect: not available yet\n";
  return EXIT_USAGE;
}

}  // namespace quaymark::cli
