// The headless tool's commands; each takes the arguments after its name and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace quaymark::cli {

using Args = std::vector<std::string>;

inline constexpr int EXIT_LOADED = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

int run_inspect(const Args& args);
int run_push(const Args& args);
int run_decode(const Args& args);
int run_run(const Args& args);
int run_gpx(const Args& args);

// The usage text of the whole tool.
std::string usage_text();

}  // namespace quaymark::cli
