// The settings file on disk is never lost: a file that does not parse is kept aside before any
// save, pipes, devices and huge files are left alone, a locked folder is saved through in place,
// and a save that cannot be made says so.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/settings_file.hpp"
#include "platform/threads.hpp"
#include "settings/settings_json.hpp"
#include "support/file_faults.hpp"
#include "support/qstring_print.hpp"
#include "support/wait.hpp"

// Shows a QString as its text in failure messages.
namespace quaymark {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

fs::path native(const QString& path) {
  return fs::path(path.toStdU16String());
}

bool write_bytes(const QString& path, const std::string& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) &&
         f.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

std::string read_bytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

const json::object kSettings{
    {"url", "https://example.org/race.json"},
    {"theme", "light"},
    {"udp", json::object{{"enabled", true}, {"host", "10.0.0.5"}, {"tx_port", 20000}}},
    {"class_by_race", json::object{{"https://example.org/race.json", "cls-1"}}}};

#ifndef _WIN32
using test::FileSizeLimit;
using test::WithoutPermissionBypass;
#endif

// Each case gets its own settings folder through APPDATA.
class SettingsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { fresh_folder(); }
  void TearDown() override { unlock(); }

  void fresh_folder() {
    unlock();
    base_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(base_->isValid());
    qputenv("APPDATA", base_->path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(folder()));
  }
  QString folder() const { return QDir(base_->path()).filePath(QStringLiteral("QUAYMARKLite")); }
  QString file() const { return QDir(folder()).filePath(QStringLiteral("settings.json")); }
  QStringList entries() const {
    return QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  }

  // Nothing can be created in or removed from the folder any more; true when that holds for
  // this account (root keeps its bypass outside WithoutPermissionBypass).
  bool lock() {
    locked_ = QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile probe(QDir(folder()).filePath(QStringLiteral("probe")));
    if (probe.open(QIODevice::WriteOnly)) {
      probe.close();
      probe.remove();
      return false;
    }
    return locked_;
  }
  void unlock() {
    if (locked_ && base_)
      QFile::setPermissions(folder(),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    locked_ = false;
  }

  std::unique_ptr<QTemporaryDir> base_;
  bool locked_ = false;
};

TEST_F(SettingsOnDisk, AByteOrderMarkKeepsEverySetting) {
  const std::string with_mark = "\xEF\xBB\xBF" + format_settings(kSettings);
  ASSERT_TRUE(write_bytes(file(), with_mark));
  const LoadedConfig loaded = _read_config();
  EXPECT_EQ(loaded.settings, kSettings);
  EXPECT_EQ(loaded.notice, std::nullopt);
  EXPECT_EQ(read_bytes(file()), with_mark) << "reading leaves the file as it is";
  EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.json")});

  json::object next = loaded.settings;
  next["theme"] = "dark";
  EXPECT_EQ(_save_config(next), std::nullopt);
  EXPECT_EQ(read_bytes(file()), format_settings(next)) << "written without the mark";
}

TEST_F(SettingsOnDisk, AFileThatDoesNotParseIsKeptAsideBeforeAnySave) {
  const struct {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"cut off", format_settings(kSettings).substr(0, 60), "it ends too early"},
      {"an unknown member 5000 levels deep",
       "{\"url\": \"https://example.org/race.json\", \"future\": " + std::string(5000, '[') +
           std::string(5000, ']') + "}",
       "nested deeper than 1000 levels"},
      {"garbage", "\x01\x02 not settings", "not valid JSON at line 1, column 1"},
      {"an array", "[\"https://example.org/race.json\"]", "its top level is not an object"},
  };
  const QRegularExpression kept_name(QStringLiteral("^settings\\.json\\.unreadable-(\\d{8}-\\d{6})$"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    ASSERT_TRUE(write_bytes(file(), c.bytes));

    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    const LoadedConfig loaded = _read_config();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_TRUE(loaded.settings.empty()) << "defaults";

    const QStringList files = entries();
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    const QRegularExpressionMatch match = kept_name.match(files[0]);
    ASSERT_TRUE(match.hasMatch()) << files[0].toStdString();
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
    EXPECT_TRUE(stamp >= before && stamp <= after) << "named by the local time of the move";
    EXPECT_EQ(read_bytes(QDir(folder()).filePath(files[0])), c.bytes) << "kept byte for byte";
    EXPECT_EQ(loaded.notice,
              QStringLiteral("Settings file could not be read (%1); it was kept as %2 and defaults "
                             "are used.")
                  .arg(QString::fromLatin1(c.problem), files[0]));

    EXPECT_EQ(_save_config(json::object{{"theme", "dark"}}), std::nullopt);
    EXPECT_EQ(read_bytes(file()), format_settings(json::object{{"theme", "dark"}}));
    EXPECT_EQ(read_bytes(QDir(folder()).filePath(files[0])), c.bytes) << "the save leaves it alone";
  }
}

TEST_F(SettingsOnDisk, AFileThatStopsParsingAfterTheStartIsKeptAsideByTheSave) {
  ASSERT_TRUE(write_bytes(file(), format_settings(kSettings)));
  ASSERT_EQ(_read_config().settings, kSettings);
  const std::string edited = "{\"url\": \"https://example.org/other.json\",";  // an editor's half-saved file
  ASSERT_TRUE(write_bytes(file(), edited));
  EXPECT_EQ(_save_config(kSettings), std::nullopt);
  EXPECT_EQ(read_bytes(file()), format_settings(kSettings));
  const QStringList files = entries();
  ASSERT_EQ(files.size(), 2);
  const QString kept = files[0] == QStringLiteral("settings.json") ? files[1] : files[0];
  EXPECT_TRUE(kept.startsWith(QStringLiteral("settings.json.unreadable-"))) << kept.toStdString();
  EXPECT_EQ(read_bytes(QDir(folder()).filePath(kept)), edited);
}

TEST_F(SettingsOnDisk, ASymbolicLinkIsReadAndSavedThrough) {
  const QString real = QDir(base_->path()).filePath(QStringLiteral("elsewhere.json"));
  ASSERT_TRUE(write_bytes(real, format_settings(kSettings)));
  std::error_code ec;
  fs::create_symlink(native(real), native(file()), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(_read_config().settings, kSettings);
  json::object next = kSettings;
  next["theme"] = "dark";
  EXPECT_EQ(_save_config(next), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(native(file()))));
  EXPECT_EQ(read_bytes(real), format_settings(next));
}

// What stands at the settings path, made by the test, and how to tell it was not touched.
struct NotAFile {
  const char* what;
  const char* reason;
  std::function<bool(const QString& file)> make;  // false: not possible on this system
  std::function<bool(const QString& file)> untouched;
};

// Runs `step` aside. Opening a pipe waits for a writer that never comes: a step that hangs fails
// the case instead of the whole run, and is released by opening the pipe's other end.
template <typename Result>
Result without_hanging(const QString& path, std::function<Result()> step) {
  auto result = std::make_shared<Result>();
  const BackgroundThread thread =
      BackgroundThread::start("settings-step", [result, step] { *result = step(); });
  if (!thread.wait_for(test::WAIT * 3)) {
    ADD_FAILURE() << "it hangs";
    QFile release(path);
    if (release.open(QIODevice::WriteOnly)) release.close();
    EXPECT_TRUE(thread.wait_for(test::WAIT));
  }
  return *result;
}

TEST_F(SettingsOnDisk, PipesDevicesFoldersAndHugeFilesAreLeftAlone) {
  const std::string huge(5 * 1024 * 1024, ' ');  // blanks: it would even parse, as empty settings
  const std::vector<NotAFile> cases = {
#ifndef _WIN32
      {"a named pipe", "it is a named pipe",
       [](const QString& f) { return mkfifo(f.toLocal8Bit().constData(), 0600) == 0; },
       [](const QString& f) { return fs::is_fifo(native(f)); }},
      {"a link to a device", "it is a device",
       [](const QString& f) {
         std::error_code ec;
         if (!fs::is_character_file("/dev/zero", ec)) return false;
         fs::create_symlink("/dev/zero", native(f), ec);
         return !ec;
       },
       [](const QString& f) {
         std::error_code ec;
         return fs::is_symlink(fs::symlink_status(native(f))) &&
                fs::read_symlink(native(f), ec) == "/dev/zero";
       }},
#endif
      {"a folder", "it is a folder",
       [](const QString& f) {
         return QDir().mkpath(f) && write_bytes(QDir(f).filePath(QStringLiteral("keep")), "k");
       },
       [](const QString& f) { return read_bytes(QDir(f).filePath(QStringLiteral("keep"))) == "k"; }},
      {"a 5 MB file", "it is larger than 1 MB", [&](const QString& f) { return write_bytes(f, huge); },
       [&](const QString& f) { return read_bytes(f) == huge; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    if (!c.make(file())) {
      ADD_FAILURE() << "could not make it";
      continue;
    }
    const QString reason = QString::fromLatin1(c.reason);
    const LoadedConfig loaded = without_hanging(file(), std::function<LoadedConfig()>(_read_config));
    EXPECT_TRUE(loaded.settings.empty());
    EXPECT_EQ(
        loaded.notice,
        QStringLiteral("Settings file could not be read (%1); it was left as it is and defaults are used.")
            .arg(reason));
    std::optional<QString> saved;
    {
#ifndef _WIN32
      // Were the save to go ahead all the same, it could replace what the link points to, outside
      // the test's folder; no regular file can take more than a byte meanwhile.
      const FileSizeLimit guard(1);
#endif
      saved = without_hanging(
          file(), std::function<std::optional<QString>()>([] { return _save_config(kSettings); }));
    }
    EXPECT_EQ(saved,
              QStringLiteral("Settings could not be saved: the settings file could not be read (%1) and was "
                             "left as it is.")
                  .arg(reason));
    EXPECT_TRUE(c.untouched(file()));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.json")})
        << "nothing set aside or left beside it";
  }
}

TEST_F(SettingsOnDisk, SettingsLargerThanTheLimitAreNotSaved) {
  ASSERT_TRUE(write_bytes(file(), format_settings(kSettings)));
  json::object big = kSettings;
  big["notes"] = std::string(SETTINGS_MAX_BYTES, 'n');
  EXPECT_EQ(_save_config(big),
            QStringLiteral("Settings could not be saved (they would be larger than 1 MB)."));
  EXPECT_EQ(read_bytes(file()), format_settings(kSettings));
}

TEST_F(SettingsOnDisk, HugeIntegersRoundTripExactly) {
  const std::string file_text =
      "{\n  \"url\": \"https://example.org/race.json\",\n  \"future\": {\n    \"id\": "
      "123456789012345678901234567890,"
      "\n    \"low\": -98765432109876543210987654321\n  }\n}";
  ASSERT_TRUE(write_bytes(file(), file_text));
  json::object config = _load_config();
  EXPECT_EQ(_save_config(config), std::nullopt);
  EXPECT_EQ(read_bytes(file()), file_text);
  config["theme"] = "dark";
  EXPECT_EQ(_save_config(config), std::nullopt);
  EXPECT_EQ(
      read_bytes(file()),
      "{\n  \"url\": \"https://example.org/race.json\",\n  \"future\": {\n    \"id\": "
      "123456789012345678901234567890,\n    \"low\": -98765432109876543210987654321\n  },\n  \"theme\": "
      "\"dark\"\n}");
}

TEST_F(SettingsOnDisk, AFolderThatIsAFileFailsTheSave) {
  fresh_folder();
  ASSERT_TRUE(QDir(folder()).removeRecursively());
  ASSERT_TRUE(write_bytes(folder(), "not a folder"));
  EXPECT_EQ(_read_config().notice, std::nullopt) << "no file: a first start";
  const std::optional<QString> error = _save_config(kSettings);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->startsWith(QStringLiteral("Settings could not be saved ("))) << error->toStdString();
  EXPECT_EQ(read_bytes(folder()), "not a folder");
}

#ifndef _WIN32
TEST_F(SettingsOnDisk, ALockedFolderIsSavedThroughInPlace) {
  const struct {
    const char* what;
    std::string old_bytes;
  } cases[] = {
      {"shorter settings over a longer file",
       format_settings(json::object{{"notes", std::string(4096, 'x')}})},
      {"longer settings over a shorter file", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    ASSERT_TRUE(write_bytes(file(), c.old_bytes));
    const WithoutPermissionBypass as_anyone;
    if (!lock()) GTEST_SKIP() << "this account writes through folder permissions";
    EXPECT_EQ(_save_config(kSettings), std::nullopt);
    EXPECT_EQ(read_bytes(file()), format_settings(kSettings));
    EXPECT_EQ(_load_config(), kSettings);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.json")}) << "nothing left beside it";
  }
}

TEST_F(SettingsOnDisk, ASaveThatCannotBeMadeSaysWhyAndKeepsTheOldFile) {
  const std::string old_bytes = format_settings(json::object{{"url", "https://example.org/kept.json"}});
  const std::string put_back = "; the old settings file was put back.";
  const struct {
    const char* what;
    bool locked;
    bool read_only_file;
    rlim_t disk_full_at;  // 0: room enough
    std::string error;
  } cases[] = {
      {"locked folder, read-only file", true, true, 0, "Settings could not be saved (Permission denied)."},
      {"locked folder, disk full part-way", true, false, 100,
       "Settings could not be saved (writing stopped part-way: File too large)" + put_back},
      {"open folder, disk full part-way", false, false, 100,
       "Settings could not be saved (writing stopped part-way: File too large)" + put_back},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    ASSERT_TRUE(write_bytes(file(), old_bytes));
    ASSERT_GT(format_settings(kSettings).size(), c.disk_full_at);
    if (c.read_only_file) {
      ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::ReadOwner));
    }
    std::optional<QString> error;
    {
      const WithoutPermissionBypass as_anyone;
      if (c.locked && !lock()) GTEST_SKIP() << "this account writes through folder permissions";
      if (c.disk_full_at == 0) {
        error = _save_config(kSettings);
      } else {
        const FileSizeLimit full(c.disk_full_at);
        error = _save_config(kSettings);
      }
    }
    EXPECT_EQ(error, QString::fromStdString(c.error));
    EXPECT_EQ(read_bytes(file()), old_bytes) << "the old file is byte for byte as it was";
    unlock();
    EXPECT_EQ(entries(), QStringList{QStringLiteral("settings.json")}) << "nothing left beside it";
  }
}

TEST_F(SettingsOnDisk, AnUnreadableFileInALockedFolderIsNeverSavedOver) {
  const std::string cut = format_settings(kSettings).substr(0, 40);
  ASSERT_TRUE(write_bytes(file(), cut));
  const WithoutPermissionBypass as_anyone;
  if (!lock()) GTEST_SKIP() << "this account writes through folder permissions";
  EXPECT_EQ(_read_config().notice,
            QStringLiteral(
                "Settings file could not be read (it ends too early) nor renamed (Permission denied); it "
                "was left as it is, defaults are used and changes are not saved."));
  EXPECT_EQ(
      _save_config(json::object{{"theme", "dark"}}),
      QStringLiteral("Settings could not be saved: the settings file could not be read (it ends too early) "
                     "and was left as it is."));
  EXPECT_EQ(read_bytes(file()), cut);
}
#endif

}  // namespace
}  // namespace quaymark
