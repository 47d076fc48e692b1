// The settings file on disk is never lost: a file that does not parse is kept aside before any
// save, pipes, devices and huge files are left alone, a locked folder is saved through in place,
// and a save that cannot be made says so. Where the file lives, and saving that never leaves a
// damaged file behind.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "platform/threads.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"
#include "support/file_faults.hpp"
#include "support/wait.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// "YYYYMMDD-HHMMSS" of `time` in local time: as the kept file is named, and ordered as time is.
std::string local_stamp(std::time_t time) {
  std::ostringstream text;
  text << std::put_time(std::localtime(&time), "%Y%m%d-%H%M%S");
  return text.str();
}

#ifndef _WIN32
// Permissions as `ls` counts them: "0640". Windows keeps no such permissions.
std::string mode_text(fs::perms perms) {
  std::ostringstream text;
  text << std::oct << std::setw(4) << std::setfill('0') << static_cast<unsigned>(perms & fs::perms::all);
  return text.str();
}
#endif

// A folder of its own under the system's temporary folder, removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate =
          fs::temp_directory_path() / ("quaymark-settings-" + std::to_string(random()));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) path_ = candidate;
    }
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (path_.empty()) return;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored))
      if (entry.is_directory(ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool is_valid() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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
    base_ = std::make_unique<ScratchFolder>();
    ASSERT_TRUE(base_->is_valid());
    set_environment("APPDATA", base_->path().string());
    ASSERT_TRUE(fs::create_directories(folder()));
  }
  fs::path folder() const { return base_->path() / "QUAYMARKLite"; }
  fs::path file() const { return folder() / "settings.json"; }
  Names entries() const {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Nothing can be created in or removed from the folder any more; true when that holds for
  // this account (root keeps its bypass outside WithoutPermissionBypass).
  bool lock() {
    std::error_code ec;
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec, ec);
    locked_ = !ec;
    const fs::path probe = folder() / "probe";
    if (std::ofstream(probe).is_open()) {
      fs::remove(probe, ec);
      return false;
    }
    return locked_;
  }
  void unlock() {
    std::error_code ignored;
    if (locked_ && base_) fs::permissions(folder(), fs::perms::owner_all, ignored);
    locked_ = false;
  }

  std::unique_ptr<ScratchFolder> base_;
  bool locked_ = false;
};

TEST_F(SettingsOnDisk, AByteOrderMarkKeepsEverySetting) {
  const std::string with_mark = "\xEF\xBB\xBF" + format_settings(kSettings);
  ASSERT_TRUE(write_bytes(file(), with_mark));
  const LoadedSettings loaded = read_settings_file();
  EXPECT_EQ(loaded.settings, kSettings);
  EXPECT_EQ(loaded.notice, std::nullopt);
  EXPECT_EQ(read_bytes(file()), with_mark) << "reading leaves the file as it is";
  EXPECT_EQ(entries(), Names{"settings.json"});

  json::object next = loaded.settings;
  next["theme"] = "dark";
  EXPECT_EQ(save_settings(next), std::nullopt);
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
  const std::regex kept_name("^settings\\.json\\.unreadable-(\\d{8}-\\d{6})$");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    ASSERT_TRUE(write_bytes(file(), c.bytes));

    const std::string before = local_stamp(std::time(nullptr) - 1);
    const LoadedSettings loaded = read_settings_file();
    const std::string after = local_stamp(std::time(nullptr));
    EXPECT_TRUE(loaded.settings.empty()) << "defaults";

    const Names files = entries();
    ASSERT_EQ(files.size(), 1U) << files.size() << " files";
    std::smatch match;
    ASSERT_TRUE(std::regex_match(files[0], match, kept_name)) << files[0];
    EXPECT_TRUE(match[1] >= before && match[1] <= after) << "named by the local time of the move";
    EXPECT_EQ(read_bytes(folder() / files[0]), c.bytes) << "kept byte for byte";
    EXPECT_EQ(loaded.notice, "Settings file could not be read (" + std::string(c.problem) +
                                 "); it was kept as " + files[0] + " and defaults are used.");

    EXPECT_EQ(save_settings(json::object{{"theme", "dark"}}), std::nullopt);
    EXPECT_EQ(read_bytes(file()), format_settings(json::object{{"theme", "dark"}}));
    EXPECT_EQ(read_bytes(folder() / files[0]), c.bytes) << "the save leaves it alone";
  }
}

TEST_F(SettingsOnDisk, AFileThatStopsParsingAfterTheStartIsKeptAsideByTheSave) {
  ASSERT_TRUE(write_bytes(file(), format_settings(kSettings)));
  ASSERT_EQ(read_settings_file().settings, kSettings);
  const std::string edited = "{\"url\": \"https://example.org/other.json\",";  // an editor's half-saved file
  ASSERT_TRUE(write_bytes(file(), edited));
  EXPECT_EQ(save_settings(kSettings), std::nullopt);
  EXPECT_EQ(read_bytes(file()), format_settings(kSettings));
  const Names files = entries();
  ASSERT_EQ(files.size(), 2U);
  const std::string kept = files[0] == "settings.json" ? files[1] : files[0];
  EXPECT_EQ(kept.rfind("settings.json.unreadable-", 0), 0U) << kept;
  EXPECT_EQ(read_bytes(folder() / kept), edited);
}

TEST_F(SettingsOnDisk, ASymbolicLinkIsReadAndSavedThrough) {
  const fs::path real = base_->path() / "elsewhere.json";
  ASSERT_TRUE(write_bytes(real, format_settings(kSettings)));
  std::error_code ec;
  fs::create_symlink(real, file(), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(read_settings_file().settings, kSettings);
  json::object next = kSettings;
  next["theme"] = "dark";
  EXPECT_EQ(save_settings(next), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(read_bytes(real), format_settings(next));
}

// What stands at the settings path, made by the test, and how to tell it was not touched.
struct NotAFile {
  const char* what;
  const char* reason;
  std::function<bool(const fs::path& file)> make;  // false: not possible on this system
  std::function<bool(const fs::path& file)> untouched;
};

// Runs `step` aside. Opening a pipe waits for a writer that never comes: a step that hangs fails
// the case instead of the whole run, and is released by opening the pipe's other end.
template <typename Result>
Result without_hanging(const fs::path& path, std::function<Result()> step) {
  auto result = std::make_shared<Result>();
  const BackgroundThread thread =
      BackgroundThread::start("settings-step", [result, step] { *result = step(); });
  if (!thread.wait_for(test::WAIT * 3)) {
    ADD_FAILURE() << "it hangs";
    std::ofstream release(path);
    EXPECT_TRUE(thread.wait_for(test::WAIT));
  }
  return *result;
}

TEST_F(SettingsOnDisk, PipesDevicesFoldersAndHugeFilesAreLeftAlone) {
  const std::string huge(5 * 1024 * 1024, ' ');  // blanks: it would even parse, as empty settings
  const std::vector<NotAFile> cases = {
#ifndef _WIN32
      {"a named pipe", "it is a named pipe", [](const fs::path& f) { return mkfifo(f.c_str(), 0600) == 0; },
       [](const fs::path& f) { return fs::is_fifo(f); }},
      {"a link to a device", "it is a device",
       [](const fs::path& f) {
         std::error_code ec;
         if (!fs::is_character_file("/dev/zero", ec)) return false;
         fs::create_symlink("/dev/zero", f, ec);
         return !ec;
       },
       [](const fs::path& f) {
         std::error_code ec;
         return fs::is_symlink(fs::symlink_status(f)) && fs::read_symlink(f, ec) == "/dev/zero";
       }},
#endif
      {"a folder", "it is a folder",
       [](const fs::path& f) { return fs::create_directories(f) && write_bytes(f / "keep", "k"); },
       [](const fs::path& f) { return read_bytes(f / "keep") == "k"; }},
      {"a 5 MB file", "it is larger than 1 MB", [&](const fs::path& f) { return write_bytes(f, huge); },
       [&](const fs::path& f) { return read_bytes(f) == huge; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    if (!c.make(file())) {
      ADD_FAILURE() << "could not make it";
      continue;
    }
    const std::string reason = c.reason;
    const LoadedSettings loaded =
        without_hanging(file(), std::function<LoadedSettings()>(read_settings_file));
    EXPECT_TRUE(loaded.settings.empty());
    EXPECT_EQ(loaded.notice, "Settings file could not be read (" + reason +
                                 "); it was left as it is and defaults are used.");
    std::optional<std::string> saved;
    {
#ifndef _WIN32
      // Were the save to go ahead all the same, it could replace what the link points to, outside
      // the test's folder; no regular file can take more than a byte meanwhile.
      const FileSizeLimit guard(1);
#endif
      saved = without_hanging(
          file(), std::function<std::optional<std::string>()>([] { return save_settings(kSettings); }));
    }
    EXPECT_EQ(saved, "Settings could not be saved: the settings file could not be read (" + reason +
                         ") and was left as it is.");
    EXPECT_TRUE(c.untouched(file()));
    EXPECT_EQ(entries(), Names{"settings.json"}) << "nothing set aside or left beside it";
  }
}

TEST_F(SettingsOnDisk, SettingsLargerThanTheLimitAreNotSaved) {
  ASSERT_TRUE(write_bytes(file(), format_settings(kSettings)));
  json::object big = kSettings;
  big["notes"] = std::string(SETTINGS_MAX_BYTES, 'n');
  EXPECT_EQ(save_settings(big), "Settings could not be saved (they would be larger than 1 MB).");
  EXPECT_EQ(read_bytes(file()), format_settings(kSettings));
}

TEST_F(SettingsOnDisk, HugeIntegersRoundTripExactly) {
  const std::string file_text =
      "{\n  \"url\": \"https://example.org/race.json\",\n  \"future\": {\n    \"id\": "
      "123456789012345678901234567890,"
      "\n    \"low\": -98765432109876543210987654321\n  }\n}";
  ASSERT_TRUE(write_bytes(file(), file_text));
  json::object config = load_settings();
  EXPECT_EQ(save_settings(config), std::nullopt);
  EXPECT_EQ(read_bytes(file()), file_text);
  config["theme"] = "dark";
  EXPECT_EQ(save_settings(config), std::nullopt);
  EXPECT_EQ(
      read_bytes(file()),
      "{\n  \"url\": \"https://example.org/race.json\",\n  \"future\": {\n    \"id\": "
      "123456789012345678901234567890,\n    \"low\": -98765432109876543210987654321\n  },\n  \"theme\": "
      "\"dark\"\n}");
}

TEST_F(SettingsOnDisk, AFolderThatIsAFileFailsTheSave) {
  fresh_folder();
  ASSERT_TRUE(fs::remove_all(folder()) > 0);
  ASSERT_TRUE(write_bytes(folder(), "not a folder"));
  EXPECT_EQ(read_settings_file().notice, std::nullopt) << "no file: a first start";
  const std::optional<std::string> error = save_settings(kSettings);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("Settings could not be saved (", 0), 0U) << *error;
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
    EXPECT_EQ(save_settings(kSettings), std::nullopt);
    EXPECT_EQ(read_bytes(file()), format_settings(kSettings));
    EXPECT_EQ(load_settings(), kSettings);
    EXPECT_EQ(entries(), Names{"settings.json"}) << "nothing left beside it";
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
    if (c.read_only_file) fs::permissions(file(), fs::perms::owner_read);
    std::optional<std::string> error;
    {
      const WithoutPermissionBypass as_anyone;
      if (c.locked && !lock()) GTEST_SKIP() << "this account writes through folder permissions";
      if (c.disk_full_at == 0) {
        error = save_settings(kSettings);
      } else {
        const FileSizeLimit full(c.disk_full_at);
        error = save_settings(kSettings);
      }
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(read_bytes(file()), old_bytes) << "the old file is byte for byte as it was";
    unlock();
    EXPECT_EQ(entries(), Names{"settings.json"}) << "nothing left beside it";
  }
}

TEST_F(SettingsOnDisk, AnUnreadableFileInALockedFolderIsNeverSavedOver) {
  const std::string cut = format_settings(kSettings).substr(0, 40);
  ASSERT_TRUE(write_bytes(file(), cut));
  const WithoutPermissionBypass as_anyone;
  if (!lock()) GTEST_SKIP() << "this account writes through folder permissions";
  EXPECT_EQ(read_settings_file().notice,
            "Settings file could not be read (it ends too early) nor renamed (Permission denied); it "
            "was left as it is, defaults are used and changes are not saved.");
  EXPECT_EQ(save_settings(json::object{{"theme", "dark"}}),
            "Settings could not be saved: the settings file could not be read (it ends too early) "
            "and was left as it is.");
  EXPECT_EQ(read_bytes(file()), cut);
}

// The writer makes the file it puts in place itself: it must carry the old file's permissions,
// and settings that hold an output's secret must be the owner's alone, replaced or rewritten.
TEST_F(SettingsOnDisk, TheSavedFileKeepsItsPermissionsAndASecretStaysTheOwners) {
  const json::object secret{
      {"outputs",
       json::object{{"signalk", json::object{{"server", "http://127.0.0.1:3000"}, {"token", "abc"}}}}}};
  constexpr fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  const struct {
    const char* what;
    std::optional<fs::perms> old_mode;  // none: no file yet
    bool holds_secret;
    bool locked;
    fs::perms expected;
  } cases[] = {
      {"an existing file's own permissions", owner_rw | fs::perms::group_read, false, false,
       owner_rw | fs::perms::group_read},
      {"readable by all stays so", owner_rw | fs::perms::group_read | fs::perms::others_read, false, false,
       owner_rw | fs::perms::group_read | fs::perms::others_read},
      {"a secret over a file readable by all", owner_rw | fs::perms::group_read | fs::perms::others_read,
       true, false, owner_rw},
      {"a secret in a new file", std::nullopt, true, false, owner_rw},
      {"a secret rewritten in place", owner_rw | fs::perms::others_read, true, true, owner_rw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    if (c.old_mode) {
      ASSERT_TRUE(write_bytes(file(), "{}"));
      fs::permissions(file(), *c.old_mode);
    }
    const json::object& saved = c.holds_secret ? secret : kSettings;
    {
      const WithoutPermissionBypass as_anyone;
      if (c.locked && !lock()) GTEST_SKIP() << "this account writes through folder permissions";
      EXPECT_EQ(save_settings(saved), std::nullopt);
    }
    unlock();
    EXPECT_EQ(read_bytes(file()), format_settings(saved));
    EXPECT_EQ(mode_text(fs::status(file()).permissions()), mode_text(c.expected));
  }
}
#endif

// --- Where the file lives, and saves that die on the way --------------------------------------

// Each test gets its own settings folder through APPDATA.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base_.is_valid());
    set_environment("APPDATA", base_.path().string());
  }
  fs::path folder() const { return base_.path() / "QUAYMARKLite"; }
  fs::path file() const { return folder() / "settings.json"; }

  ScratchFolder base_;
};

TEST_F(SettingsFileTest, PathIsUnderAppDataAndItsFolderIsCreated) {
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(settings_path(), file());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(fs::exists(file())) << "a path alone creates no file";
  EXPECT_EQ(kept_races_folder(), folder() / "races") << "beside the settings file";
}

TEST_F(SettingsFileTest, EmptyAppDataFallsBackToTheHomeFolder) {
#ifdef _WIN32
  // Windows takes the home folder from the account's profile, which no variable redirects: the
  // fallback goes to the real one, and a folder the test made there is removed again.
  const fs::path home = environment("USERPROFILE");
  const fs::path made = home / "QUAYMARKLite";
  const bool was_there = fs::exists(made);
  set_environment("APPDATA", "");
  const fs::path path = settings_path();
  std::error_code ignored;
  if (!was_there) fs::remove_all(made, ignored);
  EXPECT_EQ(path, home / "QUAYMARKLite" / "settings.json");
#else
  ScratchFolder home;
  const std::string old_home = environment("HOME");
  set_environment("HOME", home.path().string());
  set_environment("APPDATA", "");
  const fs::path path = settings_path();
  set_environment("HOME", old_home);
  EXPECT_EQ(path, home.path() / "QUAYMARKLite" / "settings.json");
#endif
}

TEST_F(SettingsFileTest, SaveAndLoadRoundTrip) {
  EXPECT_TRUE(load_settings().empty()) << "missing file";
  json::object config{
      {"url", "https://example.org/\xC3\xA9.json"}, {"theme", "dark"}, {"extra", json::array{1, 2}}};
  save_settings(config);
  EXPECT_EQ(read_bytes(file()), format_settings(config));
  EXPECT_EQ(load_settings(), config);
}

TEST_F(SettingsFileTest, UnwritableFolderFailsSilently) {
  // A file where the folder belongs: nothing can be created inside it, even by root.
  ASSERT_TRUE(write_bytes(folder(), ""));
  save_settings(json::object{{"theme", "light"}});
  EXPECT_TRUE(load_settings().empty());
  EXPECT_TRUE(fs::is_regular_file(folder()));
}

TEST_F(SettingsFileTest, InterruptedSaveLeavesTheOldFileWhole) {
  const json::object old_config{{"url", "https://example.org/race.json"}, {"theme", "light"}};
  save_settings(old_config);

  // A save that died after writing but before replacing leaves its temporary file beside the old
  // one, named as the writer names it; the new bytes never reached the file.
  ASSERT_TRUE(write_bytes(folder() / "settings.json.Xq3Zr9", "{\"url\": \"half"));
  // Debris of an earlier crash beside the file does not disturb reading or the next save.
  ASSERT_TRUE(write_bytes(folder() / "settings.json.a1b2c3", "{\"url\":"));

  EXPECT_EQ(load_settings(), old_config);
  json::object next = old_config;
  next["theme"] = "dark";
  save_settings(next);
  EXPECT_EQ(load_settings(), next);
}

}  // namespace
}  // namespace quaymark
