// The headless tool's commands; each takes the arguments after its name and returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_output.hpp"

namespace quaymark::cli {

using Args = std::vector<std::string>;

inline constexpr int EXIT_LOADED = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Each prints through `output`, which the caller finishes.
int run_inspect(const Args& args, const ToolOutput& output);
int run_push(const Args& args, const ToolOutput& output);
int run_decode(const Args& args, const ToolOutput& output);
int run_run(const Args& args, const ToolOutput& output);
int run_gpx(const Args& args, const ToolOutput& output);

// The same with an output of their own to standard output and error, written when they return.
int run_inspect(const Args& args);
int run_push(const Args& args);
int run_decode(const Args& args);
int run_run(const Args& args);
int run_gpx(const Args& args);

// The tool's command line after the program name: picks the command. Gives the exit status.
int run_tool(const Args& args, const ToolOutput& output);

// The usage text of the whole tool.
std::string usage_text();

}  // namespace quaymark::cli
