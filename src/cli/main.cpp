// quaymark-cli: the headless tool over the core library.
#include <cstdlib>

#include "cli/commands.hpp"

int main(int argc, char** argv) {
  using namespace quaymark::cli;
  const ToolOutput output;
  const int status = run_tool(Args(argv + 1, argv + argc), output);
  // A write that never returns (standard output to a pipe nobody reads) must not hold the exit:
  // after the grace, end without the static destructors, which would wait for the stuck stream.
  if (!output.finish()) std::_Exit(status);
  return status;
}
