#include <iostream>

#include "cli/commands.hpp"

namespace quaymark::cli {

int run_decode(const Args& /*args*/) {
  std::cerr << "quaymark-cli decode: not available yet\n";
  return EXIT_USAGE;
}

}  // namespace quaymark::cli
