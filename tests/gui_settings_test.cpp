// The settings file: its exact text layout, lenient reading, the link settings with their
// fallbacks, and saving that never leaves a damaged file behind.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <charconv>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/settings_file.hpp"
#include "outputs/expedition/expedition_output.hpp"
#include "settings/settings_json.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

struct FormatCase {
  const char* what;
  json::value value;
  std::string text;
};

TEST(SettingsText, WritesTheFixedLayout) {
  const std::vector<FormatCase> cases = {
      {"empty object", json::object{}, "{}"},
      {"empty array", json::array{}, "[]"},
      {"one member, no line end after the brace", json::object{{"url", "x"}}, "{\n  \"url\": \"x\"\n}"},
      {"nested object, array and empty containers",
       json::parse(R"({"udp":{"enabled":true,"tx_port":10110},"list":[1,[],{}],"e":{}})"),
       "{\n  \"udp\": {\n    \"enabled\": true,\n    \"tx_port\": 10110\n  },\n  \"list\": [\n    1,\n    "
       "[],\n"
       "    {}\n  ],\n  \"e\": {}\n}"},
      {"null, booleans and negative integers", json::parse(R"([null,false,-7,18446744073709551615])"),
       "[\n  null,\n  false,\n  -7,\n  18446744073709551615\n]"},
      {"accented letter as lower-case escape", json::value("caf\xC3\xA9"), "\"caf\\u00e9\""},
      {"dash and ellipsis", json::value("\xE2\x80\x94\xE2\x80\xA6"), "\"\\u2014\\u2026\""},
      {"character beyond U+FFFF as surrogate pair", json::value("\xF0\x9F\x98\x80"), "\"\\ud83d\\ude00\""},
      {"quotes, backslash and control characters", json::value("a\"b\\c\n\t\x01\x7F"),
       "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\""},
      {"slash is not escaped", json::value("https://a/b"), "\"https://a/b\""},
      {"real with a fraction", json::value(0.1), "0.1"},
      {"whole real keeps .0", json::value(10110.0), "10110.0"},
      {"negative zero", json::value(-0.0), "-0.0"},
      {"small real in exponent form", json::value(0.00001), "1e-05"},
      {"smallest fixed-notation real", json::value(0.0001), "0.0001"},
      {"large real in exponent form", json::value(1e16), "1e+16"},
      {"largest fixed-notation real", json::value(1e15), "1000000000000000.0"},
      {"shortest round-trip digits", json::value(1.0 / 3.0), "0.3333333333333333"},
      {"three-digit exponent", json::value(1.5e-300), "1.5e-300"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_settings(c.value), c.text) << c.what;
}

TEST(SettingsText, KeepsMemberOrderAndUnknownMembers) {
  const std::string file =
      "{\n  \"zeta\": 1,\n  \"url\": \"https://x/race.json\",\n  \"future\": {\n    \"a\": [\n      true\n   "
      " ]\n  }\n}";
  json::object config = parse_settings(file);
  EXPECT_EQ(format_settings(config), file);
  config["theme"] = "light";  // added members come last
  config["zeta"] = 2;         // existing members keep their place
  EXPECT_EQ(
      format_settings(config),
      "{\n  \"zeta\": 2,\n  \"url\": \"https://x/race.json\",\n  \"future\": {\n    \"a\": [\n      true\n"
      "    ]\n  },\n  \"theme\": \"light\"\n}");
}

TEST(SettingsText, NonAsciiLinkReadsBackUnchanged) {
  json::object config{{"url", "https://example.org/r\xC3\xA9gate/\xE2\x86\x92/\xF0\x9F\x98\x80.json"}};
  const std::string text = format_settings(config);
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << text;
  EXPECT_EQ(parse_settings(text), config);
}

TEST(SettingsText, MalformedFilesGiveEmptySettings) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"broken JSON", "{\"url\": \"x\""},       {"array at the top", "[1, 2]"},
      {"string at the top", "\"url\""},         {"empty file", ""},
      {"invalid UTF-8", "{\"url\": \"\xFF\"}"},
  };
  for (const auto& [what, text] : cases) EXPECT_TRUE(parse_settings(text).empty()) << what;
}

TEST(SettingsText, ReadsRealsCorrectlyRoundedAndNamesOnce) {
  // Boost.JSON's own conversion reads this one two units off; saving and reading must not drift.
  const std::string long_real = "1.111111000000000111111111111111111111111e39";
  double exact = 0.0;
  std::from_chars(long_real.data(), long_real.data() + long_real.size(), exact);
  const json::object config = parse_settings("{\"r\": " + long_real + "}");
  ASSERT_TRUE(config.at("r").is_double());
  EXPECT_EQ(config.at("r").get_double(), exact);
  EXPECT_EQ(parse_settings(format_settings(config)), config);

  // A repeated name keeps its first place and takes its last value.
  EXPECT_EQ(format_settings(parse_settings(R"({"a": 1, "b": 2, "a": 3})")), "{\n  \"a\": 3,\n  \"b\": 2\n}");
  EXPECT_TRUE(parse_settings("{} x").empty()) << "text after the object";
  EXPECT_EQ(parse_settings(" {\"a\": [true, null, \"\\u00e9\"]}\n\n"),
            (json::object{{"a", json::array{true, nullptr, "\xC3\xA9"}}}));
}

TEST(SettingsText, NumberTooLargeForARealSurvivesAWrite) {
  const json::object config = parse_settings("{\"big\": 1e400, \"small\": -1e400}");
  EXPECT_EQ(parse_settings(format_settings(config)), config);
}

struct UdpCase {
  const char* what;
  const char* udp_json;  // the `udp` member's value, or nullptr for no member
  UdpLinkSettings expected;
};

TEST(SettingsText, LinkSettingsFallBackWhenUnreadable) {
  const std::vector<UdpCase> cases = {
      {"no udp member", nullptr, {false, "127.0.0.1", 10110, std::nullopt}},
      {"udp not an object", "[1]", {false, "127.0.0.1", 10110, std::nullopt}},
      {"enabled must be the boolean true", R"({"enabled": 1})", {false, "127.0.0.1", 10110, std::nullopt}},
      {"empty host, text port, rx 0",
       R"({"enabled": true, "host": "", "tx_port": "abc", "rx_port": 0})",
       {true, "127.0.0.1", 10110, std::nullopt}},
      {"host of another type", R"({"enabled": true, "host": 5})", {true, "127.0.0.1", 10110, std::nullopt}},
      {"whole numbers",
       R"({"enabled": true, "host": "10.0.0.5", "tx_port": 20000, "rx_port": 20001})",
       {true, "10.0.0.5", 20000, 20001}},
      {"reals cut toward zero",
       R"({"enabled": true, "tx_port": 10111.9, "rx_port": 7.2})",
       {true, "127.0.0.1", 10111, 7}},
      {"texts of whole numbers, blanks and sign",
       R"({"enabled": true, "tx_port": " 10112 ", "rx_port": "+9"})",
       {true, "127.0.0.1", 10112, 9}},
      {"text with a fraction is unreadable",
       R"({"enabled": true, "tx_port": "10.5", "rx_port": "1e3"})",
       {true, "127.0.0.1", 10110, std::nullopt}},
      {"booleans and null are not numbers",
       R"({"enabled": true, "tx_port": true, "rx_port": null})",
       {true, "127.0.0.1", 10110, std::nullopt}},
      {"out of the int range",
       R"({"enabled": true, "tx_port": 1e20, "rx_port": "99999999999"})",
       {true, "127.0.0.1", 10110, std::nullopt}},
      {"no range test here",
       R"({"enabled": true, "tx_port": 70000, "rx_port": -5})",
       {true, "127.0.0.1", 70000, -5}},
  };
  for (const auto& c : cases) {
    json::object config;
    if (c.udp_json != nullptr) config["udp"] = json::parse(c.udp_json);
    const UdpLinkSettings got = read_udp_settings(config);
    EXPECT_EQ(got.enabled, c.expected.enabled) << c.what;
    EXPECT_EQ(got.host, c.expected.host) << c.what;
    EXPECT_EQ(got.tx_port, c.expected.tx_port) << c.what;
    EXPECT_EQ(got.rx_port, c.expected.rx_port) << c.what;
  }
}

// Each test gets its own settings folder through APPDATA.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base_.isValid());
    qputenv("APPDATA", base_.path().toUtf8());
  }
  QString folder() const { return QDir(base_.path()).filePath(QStringLiteral("QUAYMARKLite")); }
  QString file() const { return QDir(folder()).filePath(QStringLiteral("settings.json")); }
  QByteArray file_bytes() const {
    QFile f(file());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir base_;
};

TEST_F(SettingsFileTest, PathIsUnderAppDataAndItsFolderIsCreated) {
  EXPECT_FALSE(QFileInfo::exists(folder()));
  EXPECT_EQ(_config_path(), file());
  EXPECT_TRUE(QFileInfo(folder()).isDir());
  EXPECT_FALSE(QFileInfo::exists(file())) << "a path alone creates no file";
}

TEST_F(SettingsFileTest, EmptyAppDataFallsBackToTheHomeFolder) {
#ifdef _WIN32
  // Windows takes the home folder from the account's profile, which no variable redirects: the
  // fallback goes to the real one, and a folder the test made there is removed again.
  const QString home = QDir::homePath();
  const QString made = QDir(home).filePath(QStringLiteral("QUAYMARKLite"));
  const bool was_there = QFileInfo::exists(made);
  qputenv("APPDATA", "");
  const QString path = _config_path();
  if (!was_there) QDir(made).removeRecursively();
  EXPECT_EQ(path, QDir(home).filePath(QStringLiteral("QUAYMARKLite/settings.json")));
#else
  QTemporaryDir home;
  const QByteArray old_home = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  qputenv("APPDATA", "");
  const QString path = _config_path();
  qputenv("HOME", old_home);
  EXPECT_EQ(path, QDir(home.path()).filePath(QStringLiteral("QUAYMARKLite/settings.json")));
#endif
}

TEST_F(SettingsFileTest, SaveAndLoadRoundTrip) {
  EXPECT_TRUE(_load_config().empty()) << "missing file";
  json::object config{
      {"url", "https://example.org/\xC3\xA9.json"}, {"theme", "dark"}, {"extra", json::array{1, 2}}};
  _save_config(config);
  EXPECT_EQ(file_bytes().toStdString(), format_settings(config));
  EXPECT_EQ(_load_config(), config);
}

TEST_F(SettingsFileTest, UnwritableFolderFailsSilently) {
  // A file where the folder belongs: nothing can be created inside it, even by root.
  QFile blocker(folder());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  _save_config(json::object{{"theme", "light"}});
  EXPECT_TRUE(_load_config().empty());
  EXPECT_TRUE(QFileInfo(folder()).isFile());
}

TEST_F(SettingsFileTest, InterruptedSaveLeavesTheOldFileWhole) {
  const json::object old_config{{"url", "https://example.org/race.json"}, {"theme", "light"}};
  _save_config(old_config);

  {
    // A save that dies after writing but before replacing: the new bytes never reach the file.
    QSaveFile unfinished(_config_path());
    ASSERT_TRUE(unfinished.open(QIODevice::WriteOnly));
    unfinished.write("{\"url\": \"half");
  }
  // Debris of an earlier crash beside the file does not disturb reading or the next save.
  QFile debris(QDir(folder()).filePath(QStringLiteral("settings.json.a1b2c3")));
  ASSERT_TRUE(debris.open(QIODevice::WriteOnly));
  debris.write("{\"url\":");
  debris.close();

  EXPECT_EQ(_load_config(), old_config);
  json::object next = old_config;
  next["theme"] = "dark";
  _save_config(next);
  EXPECT_EQ(_load_config(), next);
}

}  // namespace
}  // namespace quaymark
