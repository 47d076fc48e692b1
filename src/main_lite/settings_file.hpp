// Where the settings file lives and how it is read and saved.
#pragma once

#include <filesystem>
#include <optional>

#include <QString>

#include <boost/json.hpp>

namespace quaymark {

// The largest settings file read or written; anything bigger is not settings this program wrote.
inline constexpr qint64 SETTINGS_MAX_BYTES = 1024 * 1024;

// "<APPDATA or home>/QUAYMARKLite/settings.json"; creates the folder (and its parents) first.
QString _config_path();

// Beside the settings file: the copies of downloaded race documents, for loading a race offline.
std::filesystem::path kept_races_folder();

// The settings read at start, and what the status line should say when the file could not be
// used. Settings are empty (defaults) when the file is missing, blank or cannot be used.
struct LoadedConfig {
  boost::json::object settings;
  std::optional<QString> notice;
};

// Reads the settings file: only a regular file (symbolic links followed) of at most
// SETTINGS_MAX_BYTES. A file that is read but does not hold settings is renamed to
// "settings.json.unreadable-YYYYMMDD-HHMMSS" (local time) beside it, so that no save replaces it;
// anything else that cannot be used (a pipe, a device, a folder, a huge file) is left untouched.
LoadedConfig _read_config();

// The settings of _read_config(), without its notice.
boost::json::object _load_config();

// Writes the settings whole; nothing when saved, otherwise the reason for the status line (the
// change then lasts for this run only). The bytes go to a temporary file beside the old one,
// which is replaced in one step, so an interrupted save never leaves a half-written file. Where
// nothing can be made beside it (a writable file in a locked folder) the file is rewritten in
// place, its old bytes put back should the new ones not all go down. A settings file that cannot
// be read is never written over: one that is not a regular file, or is too big, fails the save;
// one that does not parse is first renamed as _read_config() does.
std::optional<QString> _save_config(const boost::json::object& data);

}  // namespace quaymark
