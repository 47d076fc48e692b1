// The settings file's text: its exact layout, lenient reading, the link settings with their
// fallbacks; and beyond plain JSON objects, a byte-order mark, deep unknown members, integers
// outside the 64-bit range, and the reasons given for a text that holds no settings.
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "outputs/expedition/expedition_output.hpp"
#include "settings/settings_json.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

// A file whose unknown member "future" holds `arrays` arrays one inside the other, in the
// writer's layout; with the top object that nests `arrays` + 1 levels.
std::string deep_file(std::size_t arrays) {
  std::string text = "{\n  \"url\": \"https://x/race.json\",\n  \"future\": ";
  for (std::size_t level = 1; level <= arrays; ++level) text.append("[\n").append((level + 1) * 2, ' ');
  text += '7';
  for (std::size_t level = arrays; level >= 1; --level) text.append("\n").append(level * 2, ' ').append("]");
  text += "\n}";
  return text;
}

// `{"a":{"a":{…` `count` levels deep, never closed.
std::string nested_objects(std::size_t count) {
  std::string text = "{";
  for (std::size_t level = 1; level < count; ++level) text += "\"a\":{";
  return text;
}

TEST(SettingsTextRead, AByteOrderMarkIsSkippedAndNeverWritten) {
  const std::string file =
      "{\n  \"url\": \"https://example.org/race.json\",\n  \"theme\": \"light\",\n  \"udp\": {\n    "
      "\"enabled\": "
      "true,\n    \"host\": \"10.0.0.5\",\n    \"tx_port\": 20000\n  },\n  \"class_by_race\": {\n    "
      "\"https://example.org/race.json\": \"cls-1\"\n  }\n}";
  const SettingsRead read = read_settings("\xEF\xBB\xBF" + file);
  EXPECT_EQ(read.problem, std::nullopt);
  EXPECT_EQ(format_settings(read.settings), file) << "every setting, and no mark when written";
  EXPECT_EQ(read_udp_settings(read.settings).host, "10.0.0.5");
  EXPECT_EQ(remembered_class(read.settings, "https://example.org/race.json"), "cls-1");

  for (const std::string blank : {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF \n", " \t\r\n"}) {
    const SettingsRead empty = read_settings(blank);
    EXPECT_TRUE(empty.settings.empty());
    EXPECT_EQ(empty.problem, std::nullopt) << "a blank file is no fault: nothing is lost";
  }
}

TEST(SettingsTextRead, UnknownMembersOfAnySaneDepthAreKept) {
  for (const std::size_t depth : {std::size_t{31}, std::size_t{100}, SETTINGS_MAX_DEPTH - 1}) {
    SCOPED_TRACE(depth);
    const std::string file = deep_file(depth);  // the top object adds one level
    const SettingsRead read = read_settings(file);
    ASSERT_EQ(read.problem, std::nullopt);
    EXPECT_EQ(format_settings(read.settings), file);
    EXPECT_EQ(settings_text(read.settings, "url"), "https://x/race.json");
  }
}

struct ProblemCase {
  const char* what;
  std::string text;
  std::string problem;
};

TEST(SettingsTextRead, ATextThatHoldsNoSettingsSaysWhy) {
  const std::vector<ProblemCase> cases = {
      {"cut off inside a text", "{\n  \"url\": \"https://x/ra", "it ends too early"},
      {"cut off after a member", "{\n  \"url\": \"x\",\n", "it ends too early"},
      {"cut off after a byte-order mark", "\xEF\xBB\xBF{\"url\": ", "it ends too early"},
      {"a comma too many", "{\n  \"url\": \"x\",\n  }", "not valid JSON at line 3, column 3"},
      {"columns count characters", "{\"\xC3\xA9\xC3\xA9\": x}", "not valid JSON at line 1, column 8"},
      {"the mark does not count", "\xEF\xBB\xBF{,}", "not valid JSON at line 1, column 2"},
      {"invalid UTF-8", "{\"url\": \"\xFF\"}", "not valid JSON at line 1, column 10"},
      {"text after the object", "{}\n\n  x", "text follows the settings at line 3, column 3"},
      {"an array at the top", "[1, 2]", "its top level is not an object"},
      {"a text at the top", "\"url\"", "its top level is not an object"},
      {"one level too deep", deep_file(SETTINGS_MAX_DEPTH), "nested deeper than 1000 levels"},
      {"depth 5000", deep_file(5000), "nested deeper than 1000 levels"},
      {"absurd depth", std::string(1000000, '['), "nested deeper than 1000 levels"},
      {"absurd depth of objects", nested_objects(200000), "nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    const SettingsRead read = read_settings(c.text);
    EXPECT_TRUE(read.settings.empty()) << c.what;
    EXPECT_EQ(read.problem, c.problem) << c.what;
    EXPECT_TRUE(parse_settings(c.text).empty()) << c.what;
  }
}

TEST(SettingsTextRead, IntegersBeyondSixtyFourBitsAreWrittenAsRead) {
  const std::vector<std::string> numbers = {
      "123456789012345678901234567890",
      "-123456789012345678901234567890",
      "18446744073709551616",             // one above the largest unsigned 64-bit integer
      "-9223372036854775809",             // one below the smallest signed one
      std::string("1").append(400, '0'),  // beyond any real, too
      std::string("-").append(300, '9'),
  };
  for (const std::string& n : numbers) {
    SCOPED_TRACE(n);
    const std::string file = "{\n  \"big\": " + n + ",\n  \"list\": [\n    " + n +
                             ",\n    {\n      \"in\": " + n +
                             "\n    }\n  ],\n  \"url\": \"https://x/race.json\"\n}";
    const json::object once = parse_settings(file);
    EXPECT_EQ(format_settings(once), file);
    EXPECT_EQ(parse_settings(format_settings(once)), once);
    EXPECT_EQ(settings_text(once, "big"), std::nullopt) << "a number, not a text";
  }
  // At the edges of the range they are integers as before.
  const json::object edges = parse_settings(R"({"u": 18446744073709551615, "i": -9223372036854775808})");
  EXPECT_TRUE(edges.at("u").is_uint64());
  EXPECT_TRUE(edges.at("i").is_int64());
  EXPECT_EQ(format_settings(edges), "{\n  \"u\": 18446744073709551615,\n  \"i\": -9223372036854775808\n}");
}

TEST(SettingsTextRead, AKeptIntegerIsNoSetting) {
  const json::object config = parse_settings(
      R"({"url": 123456789012345678901234567890, "theme": 123456789012345678901234567890,
          "udp": {"enabled": true, "host": 123456789012345678901234567890,
                  "tx_port": 123456789012345678901234567890, "rx_port": -123456789012345678901234567890},
          "class_by_race": {"https://x/race.json": 123456789012345678901234567890}})");
  EXPECT_EQ(settings_text(config, "url"), std::nullopt);
  EXPECT_EQ(settings_text(config, "theme"), std::nullopt);
  const UdpLinkSettings udp = read_udp_settings(config);
  EXPECT_EQ(udp.host, "127.0.0.1");
  EXPECT_EQ(udp.tx_port, 10110);
  EXPECT_EQ(udp.rx_port, std::nullopt);
  EXPECT_EQ(remembered_class(config, "https://x/race.json"), std::nullopt);
}

TEST(SettingsTextRead, OnlyAMarkedIntegerIsWrittenBare) {
  // Texts the program makes are UTF-8; should one start like a kept integer without being one, it
  // is written as a text, each stray byte as U+FFFD, and the file stays valid JSON.
  const std::string mark(KEPT_INTEGER_MARK);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {mark + "12x", "\"\\ufffd\\ufffdint:12x\""}, {mark + "012", "\"\\ufffd\\ufffdint:012\""},
      {mark + "-", "\"\\ufffd\\ufffdint:-\""},     {mark, "\"\\ufffd\\ufffdint:\""},
      {mark + "1.5", "\"\\ufffd\\ufffdint:1.5\""},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(format_settings(json::value(text)), written) << written;
    EXPECT_FALSE(kept_integer_text(json::value(text)).has_value()) << written;
  }
  EXPECT_EQ(kept_integer_text(json::value(mark + "-10")), "-10");
}

TEST(SettingsTextRead, LongRealsAreReadCorrectlyRounded) {
  // Boost.JSON's own conversion reads this one units off; saving and reading must not drift.
  const std::string long_real = "1.111111000000000111111111111111111111111e39";
  double exact = 0.0;
  std::from_chars(long_real.data(), long_real.data() + long_real.size(), exact);
  const json::object config = parse_settings("{\"r\": " + long_real + "}");
  ASSERT_TRUE(config.at("r").is_double());
  EXPECT_EQ(config.at("r").get_double(), exact);
  EXPECT_EQ(parse_settings(format_settings(config)), config);
}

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

}  // namespace
}  // namespace quaymark
