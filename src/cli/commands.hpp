// The headless tool's commands; each takes the arguments after its name and returns the exit status.
#pragma once

#include <string>
#include <string_view>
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
int run_record(const Args& args, const ToolOutput& output);
int run_replay(const Args& args, const ToolOutput& output);

// The same with an output of their own to standard output and error, written when they return.
int run_inspect(const Args& args);
int run_push(const Args& args);
int run_decode(const Args& args);
int run_run(const Args& args);
int run_gpx(const Args& args);
int run_record(const Args& args);
int run_replay(const Args& args);

// The tool's command line after the program name: picks the command. Gives the exit status.
int run_tool(const Args& args, const ToolOutput& output);

// The usage text of the whole tool: every command's usage line and what it does.
std::string usage_text();
// The help of one command (its usage, what it does, its options and exit statuses); the usage text
// for a name that is no command.
std::string command_help_text(std::string_view command);
// "quaymark-cli VERSION".
std::string version_text();
// Whether the arguments ask for help ("--help" or "-h").
bool asks_for_help(const Args& args);
// Prints the command's help to standard output; returns EXIT_LOADED.
int print_help(const ToolOutput& output, std::string_view command);

}  // namespace quaymark::cli
