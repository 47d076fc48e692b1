// Where the settings file lives and how it is read and saved. No Qt: the texts it gives are UTF-8,
// worded for the status line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/json.hpp>

namespace quaymark {

// The largest settings file read or written; anything bigger is not settings this program wrote.
inline constexpr std::size_t SETTINGS_MAX_BYTES = 1024 * 1024;

// "<APPDATA or home>/QUAYMARKLite/settings.json"; creates the folder (and its parents) first.
std::filesystem::path settings_path();

// Beside the settings file: the copies of downloaded race documents, for loading a race offline.
std::filesystem::path kept_races_folder();

// The settings read at start, and what the status line should say when the file could not be
// used. Settings are empty (defaults) when the file is missing, blank or cannot be used.
struct LoadedSettings {
  boost::json::object settings;
  std::optional<std::string> notice;
};

// Reads the settings file: only a regular file (symbolic links followed) of at most
// SETTINGS_MAX_BYTES. A file that is read but does not hold settings is renamed to
// "settings.json.unreadable-YYYYMMDD-HHMMSS" (local time) beside it, so that no save replaces it;
// anything else that cannot be used (a pipe, a device, a folder, a huge file) is left untouched.
LoadedSettings read_settings_file();

// The settings of read_settings_file(), without its notice.
boost::json::object load_settings();

// Writes the settings whole; nothing when saved, otherwise the reason for the status line (the
// change then lasts for this run only). The bytes go to a temporary file beside the old one,
// which is replaced in one step, so an interrupted save never leaves a half-written file. Where
// nothing can be made beside it (a writable file in a locked folder) the file is rewritten in
// place, its old bytes put back should the new ones not all go down. A settings file that cannot
// be read is never written over: one that is not a regular file, or is too big, fails the save;
// one that does not parse is first renamed as read_settings_file() does. Settings that hold a
// secret of an output are readable by their owner alone.
std::optional<std::string> save_settings(const boost::json::object& data);

}  // namespace quaymark
