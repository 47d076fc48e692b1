#include "cli/commands.hpp"

namespace quaymark::cli {

std::string usage_text() {
  return "QUAYMARK Lite headless tool\n"
         "\n"
         "usage:\n"
         "  quaymark-cli inspect LINK [--class CLASS_ID]\n"
         "  quaymark-cli push LINK --host HOST --tx-port PORT [--rx-port PORT] [--class CLASS_ID]\n"
         "  quaymark-cli run LINK --host HOST --tx-port PORT [--rx-port PORT] [--class CLASS_ID]\n"
         "  quaymark-cli decode FILE\n"
         "\n"
         "LINK is a TracTrac viewer link or race-document link; FILE is a feed frame ('-' reads\n"
         "standard input).\n";
}

}  // namespace quaymark::cli
