// File calls that differ between systems.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace quaymark {

// Flushes the stream and asks the system to put the file's bytes on disk; false when either fails.
bool flush_to_disk(std::FILE* file);

// Puts `from` in the place of `to` in one step, replacing a file already there (on Windows too,
// where a plain rename refuses to).
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// The program's folder for what it keeps: "QUAYMARKLite" under %APPDATA% where that is set (the
// settings' folder on Windows), else under the home folder; empty when neither is known.
std::filesystem::path program_folder();

// `time` in local time as "YYYY-MM-DD HH:MM"; "" when the system cannot tell it.
std::string local_date_time(std::time_t time);

}  // namespace quaymark
