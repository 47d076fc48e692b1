#include <iostream>

#include "cli/commands.hpp"

namespace quaymark::cli {

int run_push(const Args& /*args*/) {
  std::cerr << "quaymark-cli push: not available yet\n";
  return EXIT_USAGE;
}

}  // namespace quaymark::cli
