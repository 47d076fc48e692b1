#include "main_lite/settings_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "main_lite/file_rewrite.hpp"
#include "outputs/output_kind.hpp"
#include "settings/settings_json.hpp"

namespace quaymark {

namespace {

namespace fs = std::filesystem;

fs::path fs_path(const QString& path) {
  return fs::path(path.toStdU16String());
}

QString system_reason(const std::error_code& ec) {
  return QString::fromLocal8Bit(ec.message().c_str());
}

// What lies at the settings path.
struct SettingsOnDisk {
  enum class Kind { missing, read, refused };
  Kind kind = Kind::missing;
  QString target;     // the file itself, symbolic links followed
  std::string bytes;  // when read
  QString why;        // when refused: "it is a named pipe"
};

QString not_a_file_reason(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return QStringLiteral("it is a folder");
    case fs::file_type::fifo:
      return QStringLiteral("it is a named pipe");
    case fs::file_type::character:
    case fs::file_type::block:
      return QStringLiteral("it is a device");
    case fs::file_type::socket:
      return QStringLiteral("it is a socket");
    default:
      return QStringLiteral("it is not a regular file");
  }
}

QString too_large_reason() {
  return QStringLiteral("it is larger than 1 MB");
}

// Reads the file at `path` only when it is a regular file of a bounded size: opening a pipe waits
// for a writer, and a device or a huge file never ends.
SettingsOnDisk examine(const QString& path) {
  SettingsOnDisk found;
  found.target = path;
  std::error_code ec;
  const fs::path native = fs_path(path);
  const fs::file_status status = fs::status(native, ec);
  if (status.type() == fs::file_type::not_found) return found;
  found.kind = SettingsOnDisk::Kind::refused;
  if (ec) {
    found.why = system_reason(ec);
    return found;
  }
  if (status.type() != fs::file_type::regular) {
    found.why = not_a_file_reason(status.type());
    return found;
  }
  const std::uintmax_t size = fs::file_size(native, ec);
  if (!ec && size > static_cast<std::uintmax_t>(SETTINGS_MAX_BYTES)) {
    found.why = too_large_reason();
    return found;
  }
  if (const fs::path real = fs::canonical(native, ec); !ec)
    found.target = QString::fromStdU16String(real.u16string());

  QFile file(found.target);
  if (!file.open(QIODevice::ReadOnly)) {
    found.why = file.errorString();
    return found;
  }
  const QByteArray bytes = file.read(SETTINGS_MAX_BYTES + 1);  // it may have grown meanwhile
  if (file.error() != QFileDevice::NoError) {
    found.why = file.errorString();
    return found;
  }
  if (bytes.size() > SETTINGS_MAX_BYTES) {
    found.why = too_large_reason();
    return found;
  }
  found.kind = SettingsOnDisk::Kind::read;
  found.bytes.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return found;
}

// Renames the file at `path` to "<name>.unreadable-YYYYMMDD-HHMMSS" beside it, never over an
// existing file; the new name, or the system's reason in `reason`.
std::optional<QString> set_aside(const QString& path, QString* reason) {
  const QString stem = path + QStringLiteral(".unreadable-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  std::error_code ec;
  for (int n = 1; n <= 20; ++n) {
    const QString aside = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
    if (fs::exists(fs::symlink_status(fs_path(aside), ec))) continue;
    fs::rename(fs_path(path), fs_path(aside), ec);
    if (ec) {
      *reason = system_reason(ec);
      return std::nullopt;
    }
    return QFileInfo(aside).fileName();
  }
  *reason = QString::fromLocal8Bit(std::strerror(EEXIST));
  return std::nullopt;
}

QString not_saved(const QString& reason) {
  return QStringLiteral("Settings could not be saved (%1).").arg(reason);
}

// Rewrites the existing file `path` with `text`, the old bytes put back should the new ones not
// all go down.
std::optional<QString> write_in_place(const QString& path, const std::string& text, bool owner_only) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
    return not_saved(file.errorString());
  if (owner_only) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (file.size() > SETTINGS_MAX_BYTES) return not_saved(too_large_reason());
  const InPlaceWrite rewritten = rewrite_in_place(file, text);
  if (rewritten.written) return std::nullopt;
  if (!rewritten.started) return not_saved(rewritten.reason);
  return QStringLiteral("Settings could not be saved (writing stopped part-way: %1); %2")
      .arg(rewritten.reason, rewritten.restored ? QStringLiteral("the old settings file was put back.")
                                                : QStringLiteral("the settings file may be damaged."));
}

}  // namespace

QString _config_path() {
  QString base = qEnvironmentVariable("APPDATA");
  if (base.isEmpty()) base = QDir::homePath();
  const QString folder = QDir(base).filePath(QStringLiteral("QUAYMARKLite"));
  QDir().mkpath(folder);
  return QDir(folder).filePath(QStringLiteral("settings.json"));
}

std::filesystem::path kept_races_folder() {
  return std::filesystem::path(QFileInfo(_config_path()).absolutePath().toStdU16String()) / "races";
}

LoadedConfig _read_config() {
  const QString path = _config_path();
  SettingsOnDisk found = examine(path);
  if (found.kind == SettingsOnDisk::Kind::missing) return {};
  if (found.kind == SettingsOnDisk::Kind::refused) {
    return {
        {},
        QStringLiteral("Settings file could not be read (%1); it was left as it is and defaults are used.")
            .arg(found.why)};
  }
  SettingsRead read = read_settings(found.bytes);
  if (!read.problem) return {std::move(read.settings), std::nullopt};
  const QString problem = QString::fromStdString(*read.problem);
  QString reason;
  if (const auto aside = set_aside(path, &reason)) {
    return {{},
            QStringLiteral("Settings file could not be read (%1); it was kept as %2 and defaults are used.")
                .arg(problem, *aside)};
  }
  return {
      {},
      QStringLiteral("Settings file could not be read (%1) nor renamed (%2); it was left as it is, defaults "
                     "are used and changes are not saved.")
          .arg(problem, reason)};
}

boost::json::object _load_config() {
  return _read_config().settings;
}

std::optional<QString> _save_config(const boost::json::object& data) {
  const std::string text = format_settings(data);
  if (text.size() > static_cast<std::size_t>(SETTINGS_MAX_BYTES))
    return QStringLiteral("Settings could not be saved (they would be larger than 1 MB).");
  const QString path = _config_path();
  const SettingsOnDisk found = examine(path);
  const auto left_unread = [](const QString& why) {
    return QStringLiteral(
               "Settings could not be saved: the settings file could not be read (%1) and was left "
               "as it is.")
        .arg(why);
  };
  if (found.kind == SettingsOnDisk::Kind::refused) return left_unread(found.why);
  bool old_file_stays = found.kind == SettingsOnDisk::Kind::read;
  if (old_file_stays) {
    // Changed since the start into something that does not parse: kept aside first, as at start.
    if (const SettingsRead read = read_settings(found.bytes); read.problem) {
      QString reason;
      if (!set_aside(path, &reason)) return left_unread(QString::fromStdString(*read.problem));
      old_file_stays = false;
    }
  }
  const QString target = old_file_stays ? found.target : path;
  const bool owner_only = settings_hold_secret(output_kinds(), data);
  const WholeReplace replaced = replace_whole(target, text, owner_only);
  if (replaced.written) return std::nullopt;
  if (!old_file_stays) return not_saved(replaced.reason);
  return write_in_place(target, text, owner_only);
}

}  // namespace quaymark
