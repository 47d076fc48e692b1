#include "settings/settings_file.hpp"

#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "outputs/output_kind.hpp"
#include "platform/file_rewrite.hpp"
#include "platform/files.hpp"
#include "settings/settings_json.hpp"

namespace quaymark {

namespace {

namespace fs = std::filesystem;

std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What lies at the settings path.
struct SettingsOnDisk {
  enum class Kind { missing, read, refused };
  Kind kind = Kind::missing;
  fs::path target;    // the file itself, symbolic links followed
  std::string bytes;  // when read
  std::string why;    // when refused: "it is a named pipe"
};

std::string not_a_file_reason(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "it is a folder";
    case fs::file_type::fifo:
      return "it is a named pipe";
    case fs::file_type::character:
    case fs::file_type::block:
      return "it is a device";
    case fs::file_type::socket:
      return "it is a socket";
    default:
      return "it is not a regular file";
  }
}

std::string too_large_reason() {
  return "it is larger than 1 MB";
}

// Reads the file at `path` only when it is a regular file of a bounded size: opening a pipe waits
// for a writer, and a device or a huge file never ends.
SettingsOnDisk examine(const fs::path& path) {
  SettingsOnDisk found;
  found.target = path;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return found;
  found.kind = SettingsOnDisk::Kind::refused;
  if (ec) {
    found.why = error_text(ec);
    return found;
  }
  if (status.type() != fs::file_type::regular) {
    found.why = not_a_file_reason(status.type());
    return found;
  }
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > SETTINGS_MAX_BYTES) {
    found.why = too_large_reason();
    return found;
  }
  if (fs::path real = fs::canonical(path, ec); !ec) found.target = std::move(real);

  SystemFile file = SystemFile::open(found.target, SystemFile::Access::read, ec);
  std::string bytes;
  if (!file.is_open() || !file.read_up_to(bytes, SETTINGS_MAX_BYTES + 1, ec)) {  // it may have grown
    found.why = error_text(ec);
    return found;
  }
  if (bytes.size() > SETTINGS_MAX_BYTES) {
    found.why = too_large_reason();
    return found;
  }
  found.kind = SettingsOnDisk::Kind::read;
  found.bytes = std::move(bytes);
  return found;
}

// Renames the file at `path` to "<name>.unreadable-YYYYMMDD-HHMMSS" beside it, never over an
// existing file; the new name, or the system's reason in `reason`.
std::optional<std::string> set_aside(const fs::path& path, std::string* reason) {
  fs::path stem = path;
  stem += ".unreadable-";
  stem += local_time_text(std::time(nullptr), "%Y%m%d-%H%M%S");
  std::error_code ec;
  for (int n = 1; n <= 20; ++n) {
    fs::path aside = stem;
    if (n > 1) {
      aside += "-";
      aside += std::to_string(n);
    }
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(path, aside, ec);
    if (ec) {
      *reason = error_text(ec);
      return std::nullopt;
    }
    return utf8_text(aside.filename());
  }
  *reason = error_text(std::make_error_code(std::errc::file_exists));
  return std::nullopt;
}

std::string not_saved(const std::string& reason) {
  return "Settings could not be saved (" + reason + ").";
}

// Rewrites the existing file `path` with `text`, the old bytes put back should the new ones not
// all go down.
std::optional<std::string> write_in_place(const fs::path& path, const std::string& text, bool owner_only) {
  std::error_code ec;
  SystemFile file = SystemFile::open(path, SystemFile::Access::read_write, ec);
  if (!file.is_open()) return not_saved(error_text(ec));
  std::error_code ignored;
  if (owner_only) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ignored);
  std::uintmax_t size = 0;
  if (file.size(size, ec) && size > SETTINGS_MAX_BYTES) return not_saved(too_large_reason());
  const InPlaceWrite rewritten = rewrite_in_place(file, path, text);
  if (rewritten.written) return std::nullopt;
  if (!rewritten.started) return not_saved(rewritten.reason);
  return "Settings could not be saved (writing stopped part-way: " + rewritten.reason + "); " +
         (rewritten.restored ? "the old settings file was put back." : "the settings file may be damaged.");
}

}  // namespace

fs::path settings_path() {
  fs::path base = environment_folder("APPDATA");
  if (base.empty()) base = home_folder();
  const fs::path folder = base / "QUAYMARKLite";
  std::error_code ignored;  // a folder that cannot be made fails the save, which says why
  fs::create_directories(folder, ignored);
  return folder / "settings.json";
}

fs::path kept_races_folder() {
  std::error_code ec;
  fs::path path = fs::absolute(settings_path(), ec);
  if (ec) path = settings_path();
  return path.parent_path() / "races";
}

LoadedSettings read_settings_file() {
  const fs::path path = settings_path();
  SettingsOnDisk found = examine(path);
  if (found.kind == SettingsOnDisk::Kind::missing) return {};
  if (found.kind == SettingsOnDisk::Kind::refused) {
    return {
        {},
        "Settings file could not be read (" + found.why + "); it was left as it is and defaults are used."};
  }
  SettingsRead read = read_settings(found.bytes);
  if (!read.problem) return {std::move(read.settings), std::nullopt};
  std::string reason;
  if (const auto aside = set_aside(path, &reason)) {
    return {{},
            "Settings file could not be read (" + *read.problem + "); it was kept as " + *aside +
                " and defaults are used."};
  }
  return {{},
          "Settings file could not be read (" + *read.problem + ") nor renamed (" + reason +
              "); it was left as it is, defaults are used and changes are not saved."};
}

boost::json::object load_settings() {
  return read_settings_file().settings;
}

std::optional<std::string> save_settings(const boost::json::object& data) {
  const std::string text = format_settings(data);
  if (text.size() > SETTINGS_MAX_BYTES)
    return "Settings could not be saved (they would be larger than 1 MB).";
  const fs::path path = settings_path();
  const SettingsOnDisk found = examine(path);
  const auto left_unread = [](const std::string& why) {
    return "Settings could not be saved: the settings file could not be read (" + why +
           ") and was left as it is.";
  };
  if (found.kind == SettingsOnDisk::Kind::refused) return left_unread(found.why);
  bool old_file_stays = found.kind == SettingsOnDisk::Kind::read;
  if (old_file_stays) {
    // Changed since the start into something that does not parse: kept aside first, as at start.
    if (const SettingsRead read = read_settings(found.bytes); read.problem) {
      std::string reason;
      if (!set_aside(path, &reason)) return left_unread(*read.problem);
      old_file_stays = false;
    }
  }
  const fs::path target = old_file_stays ? found.target : path;
  const bool owner_only = settings_hold_secret(output_kinds(), data);
  const WholeReplace replaced = replace_whole(target, text, owner_only);
  if (replaced.written) return std::nullopt;
  if (!old_file_stays) return not_saved(replaced.reason);
  return write_in_place(target, text, owner_only);
}

}  // namespace quaymark
