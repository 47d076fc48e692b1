// Where the feed process's program (quaymark-feed) is found.
#pragma once

#include <filesystem>
#include <string>

namespace quaymark {

// The program's file name on this system: "quaymark-feed", on Windows "quaymark-feed.exe".
std::string feed_program_file_name();

// quaymark-feed beside the running program, else the one this build made; empty when neither is
// there.
std::filesystem::path default_feed_program();

}  // namespace quaymark
