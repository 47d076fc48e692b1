// The race document without the network: the link rule, the value rules and every reader.
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

json::value doc(std::string_view text) {
  return json::parse(text);
}

// The document as the load parses it, for the readers.
RaceDocument race(std::string_view text) {
  return RaceDocument::parse(text);
}

const TracTracMark& mark_of(const MarkMap& marks, std::string_view uuid) {
  const std::shared_ptr<TracTracMark>* found = marks.find(uuid);
  if (found == nullptr || !*found) throw std::runtime_error("no mark " + std::string(uuid));
  return **found;
}

std::string fixture_text(const std::string& name) {
  std::ifstream file(std::string(QM_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

json::value fixture(const std::string& name) {
  return parse_race_json(fixture_text(name));
}

RaceDocument fixture_document(const std::string& name) {
  return RaceDocument::parse(fixture_text(name));
}

// ---------------------------------------------------------------------------------------------
// Finding the document link

TEST(ParseTracTracUrl, LinkRule) {
  struct Case {
    const char* shows;
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a document link is trimmed", "  \thttps://h.example/events/r1.json \n",
       "https://h.example/events/r1.json"},
      {"upper-case extension is no document link", "https://h.example/r1.JSON", std::nullopt},
      {"a document link with its own query is no document link", "https://h.example/r1.json?v=2",
       std::nullopt},
      {"http links qualify too", "http://h.example/r1.json", "http://h.example/r1.json"},
      {"the prefix is compared with exact case", "HTTPS://h.example/r1.json", std::nullopt},
      {"a link of another scheme is none", "ftp://h.example/r1.json", std::nullopt},
      {"empty text", "", std::nullopt},
      {"only blanks", "   ", std::nullopt},
      {"viewer link: target is decoded",
       "https://live.tractrac.com/viewer/?target=https%3A%2F%2Fh.example%2Fr1.json&lang=en",
       "https://h.example/r1.json"},
      {"the first target wins", "https://v.example/?target=first&target=second", "first"},
      {"target wins over an earlier Target", "https://v.example/?Target=upper&target=lower", "lower"},
      {"target wins over a later Target", "https://v.example/?target=lower&Target=upper", "lower"},
      {"Target alone is used, first of them", "https://v.example/?Target=one&Target=two", "one"},
      {"other letter cases are other names", "https://v.example/?TARGET=x&tarGet=y", std::nullopt},
      {"an empty target and nothing else gives none", "https://v.example/?target=", std::nullopt},
      {"an empty target is dropped, a later one used", "https://v.example/?target=&target=b", "b"},
      {"a target without = is dropped", "https://v.example/?target&Target=t", "t"},
      {"plus is a blank", "https://v.example/?target=a+b", "a b"},
      {"percent escapes are bytes of UTF-8", "https://v.example/?target=Lys%C3%B8ysund", "Lys\u00f8ysund"},
      {"a stray percent stays", "https://v.example/?target=100%25%zz%4", "100%%zz%4"},
      {"an undecodable escape becomes a replacement character", "https://v.example/?target=%FFx", "\ufffdx"},
      {"the pair name is decoded too", "https://v.example/?%74arget=t", "t"},
      {"empty pairs are passed over", "https://v.example/?&&=x&target=t", "t"},
      {"the value is not tested", "https://v.example/?target=not a link", "not a link"},
      {"the fragment is not the query", "https://v.example/page?a=1#target=x", std::nullopt},
      {"a question mark in the fragment starts no query", "https://v.example/page#x?target=t", std::nullopt},
      {"a document link with a fragment-looking query is itself", "https://h.example/?a=1#r.json",
       "https://h.example/?a=1#r.json"},
      {"a link that cannot be split falls back to the text itself",
       "http://[::1/?target=https://h.example/r.json", "http://[::1/?target=https://h.example/r.json"},
      {"an unsplittable link that is no document link gives none", "http://[::1/?target=x", std::nullopt},
      {"a target holding a NUL is refused", "https://v.example/?target=https%3A%2F%2Fh.example%2Fr1%00.json",
       std::nullopt},
      {"a target holding a line break is refused", "https://v.example/?target=https://h.example/r1.json%0A",
       std::nullopt},
      {"a target holding DEL is refused", "https://v.example/?target=https://h.example/r%7F1.json",
       std::nullopt},
      {"a Target holding a control is refused", "https://v.example/?Target=https://h.example/r%1F1.json",
       std::nullopt},
      {"a refused target is not replaced by the link itself", "https://v.example/r.json?target=%00x.json",
       std::nullopt},
      {"a document link holding a control is refused", std::string("https://h.example/r") + '\x01' + "1.json",
       std::nullopt},
      {"a document link holding a NUL is refused", std::string("https://h.example/r") + '\0' + "1.json",
       std::nullopt},
      {"a blank inside a target is no control", "https://v.example/?target=a%20b", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(parse_tractrac_url(c.text), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The parsed document's memory

TEST(ParseRaceJson, StrictUtf8ThenJson) {
  struct Case {
    const char* shows;
    std::string body;
    std::string failure;  // empty: parses
  };
  const std::vector<Case> cases = {
      {"two-, three- and four-byte characters", "{\"n\":\"Lys\xc3\xb8ysund \xe2\x82\xac \xf0\x9d\x84\x9e\"}",
       ""},
      {"an overlong encoding", "{\"n\":\"\xc0\x80\"}",
       "The race document is not valid UTF-8: byte 0xC0 at line 1, column 7 (byte 6) cannot be decoded."},
      {"beyond U+10FFFF", "{\"n\":\"\xf4\x90\x80\x80\"}",
       "The race document is not valid UTF-8: byte 0xF4 at line 1, column 7 (byte 6) cannot be decoded."},
      {"a cut-off sequence", "{\"n\":\"\xe2\x82\"}",
       "The race document is not valid UTF-8: byte 0xE2 at line 1, column 7 (byte 6) cannot be decoded."},
      {"a lone continuation byte in a key", "{\"\x80\":1}",
       "The race document is not valid UTF-8: byte 0x80 at line 1, column 3 (byte 2) cannot be decoded."},
      {"valid UTF-8 outside a text is a JSON fault", "{\"a\":1}\xc3\xa9",
       "The race document is not valid JSON: extra data at line 1, column 8 (byte 7)."},
      {"a byte-order mark is no JSON", "\xef\xbb\xbf{}",
       "The race document is not valid JSON: syntax error at line 1, column 1 (byte 0)."},
      {"trailing text after the document", "{} {}",
       "The race document is not valid JSON: extra data at line 1, column 4 (byte 3)."},
      {"blanks only", " \n\t", "The race document is empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    std::string failure;
    try {
      parse_race_json(c.body);
    } catch (const FetchError& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, c.failure);
  }
}

TEST(ParseRaceJson, PartsOfADocumentOutliveIt) {
  std::optional<json::value> kept;
  {
    json::value race =
        parse_race_json(R"({"raceName":"A name long enough to be stored apart","mapItems":[{"uuid":"m"}]})");
    // A copy made from the document shares its memory and keeps it alive.
    kept.emplace(race.at("mapItems"));
    EXPECT_EQ(kept->storage(), race.storage());
  }
  EXPECT_EQ(json::serialize(*kept), R"([{"uuid":"m"}])");
}

TEST(ParseRaceJson, CopiesOnSeveralThreadsAtOnce) {
  const json::value race = fixture("race_live.json");
  const std::string expected = json::serialize(race);
  std::atomic<int> equal{0};
  std::vector<BackgroundThread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(BackgroundThread::start("DocCopy" + std::to_string(t), [&] {
      bool all = true;
      for (int i = 0; i < 200; ++i) {
        json::value copy = race;  // allocates from the document's own memory
        copy.as_object()["round"] = i;
        all = all && copy.at("competitors") == race.at("competitors");
      }
      if (all) ++equal;
    }));
  }
  for (const BackgroundThread& thread : threads) ASSERT_TRUE(thread.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(equal.load(), 4);
  EXPECT_EQ(json::serialize(race), expected);
}

// ---------------------------------------------------------------------------------------------
// Value rules

TEST(JsonValueRules, FilledTextAndReal) {
  struct Case {
    const char* shows;
    const char* value;
    bool filled;
    std::string text;
    std::optional<double> real;
  };
  const std::vector<Case> cases = {
      {"null", "null", false, "", std::nullopt},
      {"false", "false", false, "False", std::nullopt},
      {"true is no number", "true", true, "True", std::nullopt},
      {"zero", "0", false, "0", 0.0},
      {"a real zero", "0.0", false, "0.0", 0.0},
      {"an integer", "-17", true, "-17", -17.0},
      {"a large unsigned integer", "18446744073709551615", true, "18446744073709551615",
       18446744073709551615.0},
      {"a whole real keeps .0", "5.0", true, "5.0", 5.0},
      {"a real in fixed notation up to 1e16", "100000.0", true, "100000.0", 100000.0},
      {"a small real in fixed notation", "0.0001", true, "0.0001", 0.0001},
      {"a smaller real in exponent notation", "0.00001", true, "1e-05", 0.00001},
      {"a large real in exponent notation", "1e16", true, "1e+16", 1e16},
      {"a real with digits", "-59.9071", true, "-59.9071", -59.9071},
      {"empty text", "\"\"", false, "", std::nullopt},
      {"a decimal text", "\"60.2\"", true, "60.2", 60.2},
      {"a decimal text with blanks and a plus", "\" +60.25 \"", true, " +60.25 ", 60.25},
      {"an exponent text", "\"1e2\"", true, "1e2", 100.0},
      {"text that is no number", "\"abc\"", true, "abc", std::nullopt},
      {"text with a trailing letter", "\"60.2N\"", true, "60.2N", std::nullopt},
      {"nan text is no decimal number", "\"nan\"", true, "nan", std::nullopt},
      {"inf text is no decimal number", "\"inf\"", true, "inf", std::nullopt},
      {"a plus on a minus", "\"+-1\"", true, "+-1", std::nullopt},
      {"empty array", "[]", false, "[]", std::nullopt},
      {"array", "[0]", true, "[0]", std::nullopt},
      {"empty object", "{}", false, "{}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    json::value value = json::parse(c.value);
    EXPECT_EQ(is_filled(&value), c.filled);
    EXPECT_EQ(as_text(&value), c.text);
    EXPECT_EQ(as_real(&value), c.real);
  }
  EXPECT_FALSE(is_filled(nullptr));
  EXPECT_EQ(as_text(nullptr), "");
  EXPECT_EQ(as_real(nullptr), std::nullopt);
}

TEST(JsonValueRules, FilledElseAndTrim) {
  json::value object = doc(R"({"a": "", "b": "B", "c": "C", "z": 0})");
  EXPECT_EQ(as_text(filled_else(object, "a", "b")), "B");
  EXPECT_EQ(as_text(filled_else(object, "c", "b")), "C");
  EXPECT_EQ(filled_else(object, "a", "missing"), nullptr);
  EXPECT_TRUE(filled_else(object, "missing", "z")->is_int64());
  json::value not_object = doc("[1]");
  EXPECT_EQ(member(not_object, "a"), nullptr);

  EXPECT_EQ(trim_space(" \t\r\n x y \f\v"), "x y");
  EXPECT_EQ(trim_space("\u00a0\u3000Beta\u2009\u00a0"), "Beta");
  EXPECT_EQ(trim_space("\u00e9t\u00e9"), "\u00e9t\u00e9");  // accents are no spaces
  EXPECT_EQ(trim_space("\u2028"), "");
}

// ---------------------------------------------------------------------------------------------
// Marks

struct ExpectedMark {
  ExpectedMark(std::string uuid_, std::string display, std::string parent, bool is_static_ = false,
               std::optional<double> lat_ = std::nullopt, std::optional<double> lon_ = std::nullopt)
      : uuid(std::move(uuid_)),
        display_name(std::move(display)),
        parent_name(std::move(parent)),
        is_static(is_static_),
        lat(lat_),
        lon(lon_) {}
  std::string uuid;
  std::string display_name;
  std::string parent_name;
  bool is_static;
  std::optional<double> lat;
  std::optional<double> lon;
};

void expect_marks(const MarkMap& marks, const std::vector<ExpectedMark>& expected) {
  ASSERT_EQ(marks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("mark " + std::to_string(i));
    const auto& [key, mark] = marks.entries()[i];
    const ExpectedMark& e = expected[i];
    EXPECT_EQ(key, e.uuid);
    EXPECT_EQ(mark->uuid, e.uuid);
    EXPECT_EQ(mark->display_name, e.display_name);
    EXPECT_EQ(mark->parent_name, e.parent_name);
    EXPECT_EQ(mark->is_static, e.is_static);
    EXPECT_EQ(mark->lat, e.lat);
    EXPECT_EQ(mark->lon, e.lon);
    EXPECT_EQ(mark->has_position(), e.lat.has_value() && e.lon.has_value());
  }
}

TEST(ExtractMarks, NamesAndNumbering) {
  struct Case {
    const char* shows;
    const char* document;
    std::vector<ExpectedMark> expected;
  };
  const std::vector<Case> cases = {
      {"a gate named Start with two unnamed buoys",
       R"({"mapItems":[{"name":"Start","positionedItems":[{"uuid":"a"},{"uuid":"b"}]}]})",
       {{"a", "Start 1", "Start"}, {"b", "Start 2", "Start"}}},
      {"A, B, A within one map item",
       R"({"mapItems":[{"name":"P","positionedItems":[{"uuid":"1","name":"A"},{"uuid":"2","name":"B"},{"uuid":"3","name":"A"}]}]})",
       {{"1", "A 1", "P"}, {"2", "B", "P"}, {"3", "A 2", "P"}}},
      {"neither name nor shortName",
       R"({"mapItems":[{"positionedItems":[{"uuid":"m"}]}]})",
       {{"m", "Mark", "Mark"}}},
      {"shortName when name is empty",
       R"({"mapItems":[{"name":"","shortName":"LW","positionedItems":[{"uuid":"m"}]}]})",
       {{"m", "LW", "LW"}}},
      {"a numeric name is taken as text",
       R"({"mapItems":[{"name":7,"positionedItems":[{"uuid":"m"},{"uuid":"n","name":2.5}]}]})",
       {{"m", "7", "7"}, {"n", "2.5", "7"}}},
      {"an unnamed buoy takes the parent name and counts with named ones",
       R"({"mapItems":[{"name":"G","positionedItems":[{"uuid":"1"},{"uuid":"2","name":"G"}]}]})",
       {{"1", "G 1", "G"}, {"2", "G 2", "G"}}},
      {"names are not made unique across map items",
       R"({"mapItems":[{"name":"X","positionedItems":[{"uuid":"1"}]},{"name":"X","positionedItems":[{"uuid":"2"}]}]})",
       {{"1", "X", "X"}, {"2", "X", "X"}}},
      {"buoys without uuid are no marks and are not numbered",
       R"({"mapItems":[{"name":"P","positionedItems":[{"name":"X"},{"uuid":"","name":"X"},{"uuid":null,"name":"X"},{"uuid":"a","name":"X"}]}]})",
       {{"a", "X", "P"}}},
      {"a numeric uuid is taken as text",
       R"({"mapItems":[{"name":"P","positionedItems":[{"uuid":17}]}]})",
       {{"17", "P", "P"}}},
      {"the same uuid again: later names, earlier place",
       R"({"mapItems":[{"name":"M1","positionedItems":[{"uuid":"a","x":1,"y":2}]},
                       {"name":"M2","positionedItems":[{"uuid":"b"}]},
                       {"name":"M3","positionedItems":[{"uuid":"a","name":"Z","isStatic":true}]}]})",
       {{"a", "Z", "M3", true}, {"b", "M2", "M2"}}},
      {"isStatic is true when filled",
       R"({"mapItems":[{"name":"P","positionedItems":[{"uuid":"1","name":"t","isStatic":true},
          {"uuid":"2","name":"f","isStatic":false},{"uuid":"3","name":"one","isStatic":1},
          {"uuid":"4","name":"zero","isStatic":0},{"uuid":"5","name":"text","isStatic":"no"},{"uuid":"6","name":"absent"}]}]})",
       {{"1", "t", "P", true},
        {"2", "f", "P", false},
        {"3", "one", "P", true},
        {"4", "zero", "P", false},
        {"5", "text", "P", true},
        {"6", "absent", "P", false}}},
      {"entries that are not objects are skipped",
       R"({"mapItems":[5,"x",null,{"name":"P","positionedItems":[null,3,"y",{"uuid":"a"}]},{"name":"Q","positionedItems":{"uuid":"b"}}]})",
       {{"a", "P", "P"}}},
      {"a map item of many buoys numbers them all",
       R"({"mapItems":[{"name":"Big","positionedItems":[{"uuid":"1"},{"uuid":"2"},{"uuid":"3"},{"uuid":"4"},{"uuid":"5"},
          {"uuid":"6"},{"uuid":"7"},{"uuid":"8"},{"uuid":"9"},{"uuid":"10"},{"uuid":"11"},{"uuid":"12"},{"uuid":"13"},
          {"uuid":"14"},{"uuid":"15"},{"uuid":"16"},{"uuid":"17","name":"Odd"},{"uuid":"18"}]}]})",
       {{"1", "Big 1", "Big"},
        {"2", "Big 2", "Big"},
        {"3", "Big 3", "Big"},
        {"4", "Big 4", "Big"},
        {"5", "Big 5", "Big"},
        {"6", "Big 6", "Big"},
        {"7", "Big 7", "Big"},
        {"8", "Big 8", "Big"},
        {"9", "Big 9", "Big"},
        {"10", "Big 10", "Big"},
        {"11", "Big 11", "Big"},
        {"12", "Big 12", "Big"},
        {"13", "Big 13", "Big"},
        {"14", "Big 14", "Big"},
        {"15", "Big 15", "Big"},
        {"16", "Big 16", "Big"},
        {"17", "Odd", "Big"},
        {"18", "Big 17", "Big"}}},
      {"mapItems that is not an array gives no marks", R"({"mapItems":{"name":"P"}})", {}},
      {"no mapItems", R"({"raceName":"r"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    expect_marks(extract_marks(race(c.document)), c.expected);
  }
}

TEST(ExtractMarks, DocumentThatIsNotAnObjectGivesNothing) {
  for (const char* text : {"[1,2]", "\"text\"", "null", "3"}) {
    SCOPED_TRACE(text);
    RaceDocument value = race(text);
    EXPECT_TRUE(extract_marks(value).empty());
    EXPECT_TRUE(extract_boats(value).empty());
    EXPECT_TRUE(extract_classes(value).empty());
    EXPECT_FALSE(is_historical_race(value));
  }
}

TEST(ExtractMarks, PositionSources) {
  struct Case {
    const char* shows;
    const char* item;  // one positioned item, "uuid" added
    std::optional<double> lat;
    std::optional<double> lon;
  };
  const std::optional<double> none;
  const std::vector<Case> cases = {
      {"positions x/y", R"("positions":[{"x":5.1,"y":60.2}])", 60.2, 5.1},
      {"positions lat/lng", R"("positions":[{"lat":60.2,"lng":5.1}])", 60.2, 5.1},
      {"positions lat/lon", R"("positions":[{"lat":60.2,"lon":5.1}])", 60.2, 5.1},
      {"positions as texts", R"("positions":[{"x":"5.1","y":"60.2"}])", 60.2, 5.1},
      {"lat/lng as texts", R"("positions":[{"lat":"60.2","lng":"5.1"}])", 60.2, 5.1},
      {"only the first element counts", R"("positions":[{"lat":1,"lon":2},{"lat":3,"lon":4}])", 1.0, 2.0},
      {"lon 0 wins over lng", R"("positions":[{"lat":60.2,"lon":0,"lng":7}])", 60.2, 0.0},
      {"lon 0 without lng", R"("positions":[{"lat":60.2,"lon":0}])", 60.2, 0.0},
      {"lon null falls back to lng", R"("positions":[{"lat":60.2,"lon":null,"lng":7}])", 60.2, 7.0},
      {"a lon that is no number does not fall back", R"("positions":[{"lat":60.2,"lon":"east","lng":7}])",
       60.2, none},
      {"zero is valid in x/y", R"("x":0,"y":0)", 0.0, 0.0},
      {"only x keeps the longitude, latitude from a later source", R"("positions":[{"x":5.1}],"lat":60.2)",
       60.2, 5.1},
      {"y alone is not read: the form ends at a missing x", R"("positions":[{"y":3}],"lat":4,"lon":5)", 4.0,
       5.0},
      {"y that is no number leaves x stored", R"("positions":[{"x":1,"y":"north"}])", none, 1.0},
      {"x/y then lat/lon on the same element", R"("positions":[{"x":1,"lat":2}])", 2.0, 1.0},
      {"empty positions falls through to target_position",
       R"("positions":[],"target_position":{"x":3,"y":4})", 4.0, 3.0},
      {"a first element that is no object falls through", R"("positions":[[1,2]],"x":3,"y":4)", 4.0, 3.0},
      {"positions that is no array falls through", R"("positions":{"x":1,"y":2},"lat":5,"lon":6)", 5.0, 6.0},
      {"target_position lat/lon texts", R"("target_position":{"lat":" 59.95 ","lon":"10.15"})", 59.95, 10.15},
      {"target_position that is no object is passed over", R"("target_position":[1,2],"lat":5,"lng":6)", 5.0,
       6.0},
      {"a later source overwrites what it reads", R"("positions":[{"x":1}],"target_position":{"x":2,"y":3})",
       3.0, 2.0},
      {"a complete position stops the search",
       R"("positions":[{"x":1,"y":2}],"target_position":{"x":9,"y":9},"x":8,"y":8)", 2.0, 1.0},
      {"item x/y before item lat/lon", R"("x":1,"y":2,"lat":8,"lon":9)", 2.0, 1.0},
      {"item lat/lng last", R"("lat":-33.5,"lng":-70.25)", -33.5, -70.25},
      // Off the globe is no position, as in the feed; the edges themselves are on it.
      {"longitude beyond 180 is none", R"("x":500,"y":-41)", none, none},
      {"latitude beyond 90 is none", R"("lat":95,"lon":10)", none, none},
      {"longitude below -180 is none", R"("lat":10,"lon":-500)", none, none},
      {"a huge real is none", R"("lat":1e300,"lon":1e300)", none, none},
      {"the poles and the date line are on the globe", R"("lat":-90,"lon":180)", -90.0, 180.0},
      {"north pole and -180", R"("x":-180,"y":90)", 90.0, -180.0},
      {"booleans are no coordinates", R"("x":true,"y":false,"lat":true,"lon":1)", none, none},
      {"nothing at all", R"("name":"n")", none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    std::string text =
        std::string(R"({"mapItems":[{"name":"P","positionedItems":[{"uuid":"u",)") + c.item + "}]}]}";
    MarkMap marks = extract_marks(race(text));
    ASSERT_EQ(marks.size(), 1u);
    const TracTracMark& mark = mark_of(marks, "u");
    EXPECT_EQ(mark.lat, c.lat);
    EXPECT_EQ(mark.lon, c.lon);
  }
}

// ---------------------------------------------------------------------------------------------
// Classes and competitors

TEST(ExtractClasses, IdsAndNames) {
  struct Case {
    const char* shows;
    const char* classes;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"an array of classes",
       R"([{"UUID":"c1","Name":"Beta"},{"uuid":"c2","name":"alpha"}])",
       {{"c1", "Beta"}, {"c2", "alpha"}}},
      {"an object whose values are classes",
       R"({"x":{"UUID":"c1","Name":"Beta"},"y":{"uuid":"c2","name":"alpha"}})",
       {{"c1", "Beta"}, {"c2", "alpha"}}},
      {"UUID wins over uuid, uuid when UUID is empty",
       R"([{"UUID":"U","uuid":"u","Name":"a"},{"UUID":"","uuid":"v","Name":"b"}])",
       {{"U", "a"}, {"v", "b"}}},
      {"Name wins over name, name when Name is empty",
       R"([{"uuid":"1","Name":"N","name":"n"},{"uuid":"2","Name":"","name":"n"}])",
       {{"1", "N"}, {"2", "n"}}},
      {"a Name of blanks is filled, so the id's first 8 characters name it",
       R"([{"uuid":"0123456789abcdef","Name":"   ","name":"proper"}])",
       {{"0123456789abcdef", "01234567"}}},
      {"names are trimmed", R"([{"uuid":"1","Name":"  ILCA 7\t"}])", {{"1", "ILCA 7"}}},
      {"no name: the whole of a short id", R"([{"uuid":"abc"}])", {{"abc", "abc"}}},
      {"the first 8 characters, not bytes",
       R"([{"uuid":"\u00e5\u00e6\u00f8\u00e5\u00e6\u00f8\u00e5\u00e6\u00f8x"}])",
       {{"\u00e5\u00e6\u00f8\u00e5\u00e6\u00f8\u00e5\u00e6\u00f8x",
         "\u00e5\u00e6\u00f8\u00e5\u00e6\u00f8\u00e5\u00e6"}}},
      {"a numeric id is taken as text", R"([{"UUID":42,"Name":"Answer"}])", {{"42", "Answer"}}},
      {"entries without id or not objects are skipped",
       R"([{"Name":"no id"},{"uuid":""},"c3",7,null,{"uuid":"ok"}])",
       {{"ok", "ok"}}},
      {"a repeated id replaces the name and keeps its place",
       R"([{"uuid":"a","Name":"first"},{"uuid":"b","Name":"B"},{"uuid":"a","Name":"again"}])",
       {{"a", "again"}, {"b", "B"}}},
      {"classes that is neither object nor array", R"("c1")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    ClassMap classes = extract_classes(race(std::string(R"({"classes":)") + c.classes + "}"));
    std::vector<std::pair<std::string, std::string>> got(classes.begin(), classes.end());
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_TRUE(extract_classes(race("{}")).empty());
}

TEST(ExtractBoats, DistinctCompetitorUuids) {
  struct Case {
    const char* shows;
    const char* competitors;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"an array with a repeated uuid counts it once",
       R"([{"uuid":"a"},{"uuid":"b"},{"uuid":"a"}])",
       {"a", "b"}},
      {"an object whose values are competitors", R"({"k1":{"uuid":"a"},"k2":{"uuid":"b"}})", {"a", "b"}},
      {"entries that are not objects count none", R"([{"uuid":"a"},"b",3,null,["c"]])", {"a"}},
      {"an empty or missing uuid counts none",
       R"([{"uuid":""},{"name":"x"},{"uuid":null},{"uuid":"z"}])",
       {"z"}},
      {"a numeric uuid counts as its text", R"([{"uuid":5},{"uuid":"5"}])", {"5"}},
      {"competitors that is neither object nor array", R"("a")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    BoatMap boats = extract_boats(race(std::string(R"({"competitors":)") + c.competitors + "}"));
    std::vector<std::string> got;
    for (const auto& [uuid, boat] : boats) {
      EXPECT_EQ(boat.uuid, uuid);
      got.push_back(uuid);
    }
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_TRUE(extract_boats(race("{}")).empty());
}

// ---------------------------------------------------------------------------------------------
// Archived races

TEST(IsHistoricalRace, LinkHostAndDataServers) {
  struct Case {
    const char* shows;
    const char* document;
    std::string url;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"an archive host in the link, whatever the data servers",
       R"({"dataservers":["ws://live.example:8891"]})", "https://archive.example.net/r.json", true},
      {"the link's host is compared in lower case", "{}", "https://Data.HISTORICAL.example/r.json", true},
      {"archive in the path only is no archive", "{}", "https://h.example/archive/r.json", false},
      {"user information is no host", "{}", "https://archive@h.example/r.json", false},
      {"the port is no host", "{}", "https://h.example:8080/r.json", false},
      {"a link that cannot be split is passed over", "{}", "http://[archive.example/r.json", false},
      {"a data server text on a historical host",
       R"({"dataservers":["ws://live.example:8891","ws://historical.example:8891"]})", "", true},
      {"a data server object's uri", R"({"dataservers":[{"uri":"wss://ARCHIVE-2.example:18891/x"}]})", "",
       true},
      {"bare port numbers never match", R"({"dataservers":[8891,"8891"]})", "", false},
      {"an object without uri is passed over", R"({"dataservers":[{"port":8891}]})", "", false},
      {"live servers only", R"({"dataservers":["ws://live.example:8891",{"uri":"ws://live2.example:8892"}]})",
       "https://h.example/r.json", false},
      {"dataservers that is no array", R"({"dataservers":{"uri":"ws://historical.example:1"}})", "", false},
      {"no link and no data servers", "{}", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(is_historical_race(race(c.document), c.url), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The hand-built fixtures, read whole

TEST(RaceDocumentFixtures, LiveRace) {
  RaceDocument race = fixture_document("race_live.json");

  expect_marks(extract_marks(race), {
                                        {"pi-start-pin", "Start 1", "Start", true, 59.9071, 10.7012},
                                        {"pi-start-boat", "Start 2", "Start", false},
                                        {"pi-windward", "W1", "Windward", true, 59.9512, 10.7233},
                                        {"pi-lw-port", "Gate 1", "LW", false, 59.9102, 10.7120},
                                        {"pi-lw-stbd", "Gate 2", "LW", false},
                                        {"pi-finish", "Finish", "Finish", true},
                                    });
  ClassMap classes = extract_classes(race);
  std::vector<std::pair<std::string, std::string>> got(classes.begin(), classes.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"class-beta-0001", "Beta"},
                                                                   {"class-alpha-0002", "alpha"}}));
  EXPECT_EQ(extract_boats(race).size(), 3u);
  EXPECT_FALSE(is_historical_race(race, "https://h.example/autumn/r3.json"));
}

TEST(RaceDocumentFixtures, ArchivedRace) {
  RaceDocument race = fixture_document("race_archived.json");

  MarkMap marks = extract_marks(race);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(mark_of(marks, "pi-a").display_name, "Start 1");
  EXPECT_EQ(mark_of(marks, "pi-b").lon, 10.1449);
  EXPECT_FALSE(mark_of(marks, "pi-top").has_position());
  EXPECT_EQ(extract_boats(race).size(), 1u);
  ClassMap classes = extract_classes(race);
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes.entries()[0], (std::pair<std::string, std::string>{"class-only", "ILCA 7"}));
  EXPECT_TRUE(is_historical_race(race));
}

}  // namespace
}  // namespace quaymark
