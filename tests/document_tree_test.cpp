// The parsed document's tree under the readers: exact numbers, the rule for duplicate members, the
// failure texts, what the forwarder keeps of a document, and the inspect writer's text.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_common.hpp"
#include "cli/json_writer.hpp"
#include "tractrac/document/course_reader.hpp"
#include "tractrac/document/document_tree.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

// The correctly rounded value of a number's text.
double exact(std::string_view text) {
  double value = 0.0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(read.ec, std::errc()) << text;
  return value;
}

std::uint64_t bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// The failure text of parsing `body`, or "" when it parses.
std::string failure_of(std::string_view body) {
  try {
    RaceDocument::parse(body);
  } catch (const FetchError& error) {
    return error.what();
  }
  return "";
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(DocumentNumbers, AwkwardRealsAreReadAsTheirTextAndWrittenSoThatTheyReadBack) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"Boost.JSON 1.81 reads it one unit in the last place off", "-1.8524361369053266"},
      {"17 significant digits", "0.30000000000000004"},
      {"17 digits near a power of two", "9007199254740993.0"},
      {"the largest real", "1.7976931348623157e308"},
      {"1e308", "1e308"},
      {"the smallest normal real, written long", "2.2250738585072011e-308"},
      {"the smallest normal real", "2.2250738585072014e-308"},
      {"the smallest subnormal", "5e-324"},
      {"a subnormal written with 17 digits", "4.9406564584124654e-324"},
      {"a subnormal in the middle", "1.2345678901234567e-310"},
      {"minus zero", "-0.0"},
      {"zero with a huge exponent", "0e400"},
      {"an exponent with a sign and a capital E", "6.0221409E+23"},
      {"a negative exponent", "1.5e-7"},
      {"an exponent on an integer mantissa", "25e-1"},
      {"a coordinate as the service writes it", "59.912345678901234"},
  };
  for (const auto& [shows, text] : cases) {
    SCOPED_TRACE(shows);
    const double expected = exact(text);
    // Read from a document, as a number and as a text holding it.
    const RaceDocument document = RaceDocument::parse("[" + text + ",\"" + text + "\"]");
    const simdjson::dom::array values = tree::array_of(tree::root_of(document));
    const tree::Element number = *values.begin();
    ASSERT_EQ(number.type(), tree::Type::DOUBLE);
    EXPECT_EQ(bits(number.get_double().value()), bits(expected));
    if (std::isfinite(expected)) {
      ASSERT_TRUE(tree::as_real(number).has_value());
      EXPECT_EQ(bits(*tree::as_real(number)), bits(expected));
      EXPECT_EQ(bits(*tree::as_real(*std::next(values.begin()))), bits(expected));
    }
    // The value form holds the same value.
    EXPECT_EQ(bits(parse_race_json("[" + text + "]").at(0).as_double()), bits(expected));
    // Written as a text (names, ids, control points) and as the inspect output writes a real, it
    // reads back to the same 64 bits.
    EXPECT_EQ(bits(exact(tree::as_text(number))), bits(expected));
    cli::JsonWriter writer;
    writer.real(expected);
    EXPECT_EQ(bits(exact(writer.result())), bits(expected));
  }
}

TEST(DocumentNumbers, ACoordinateOfTheDocumentIsTheMarksPositionToTheLastBit) {
  const RaceDocument document = RaceDocument::parse(
      R"({"mapItems":[{"name":"P","positionedItems":[{"uuid":"a","lat":-1.8524361369053266,"lon":"0.30000000000000004"},)"
      R"({"uuid":"b","positions":[{"x":1.0000000000000002,"y":-89.99999999999999}]}]}]})");
  const MarkMap marks = extract_marks(document);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(bits(*marks.find("a")->get()->lat), bits(exact("-1.8524361369053266")));
  EXPECT_EQ(bits(*marks.find("a")->get()->lon), bits(exact("0.30000000000000004")));
  EXPECT_EQ(bits(*marks.find("b")->get()->lon), bits(exact("1.0000000000000002")));
  EXPECT_EQ(bits(*marks.find("b")->get()->lat), bits(exact("-89.99999999999999")));
}

TEST(DocumentNumbers, NumbersBeyondSimdjsonsRangeAreReadAsBefore) {
  struct Case {
    const char* shows;
    std::string text;
    tree::Type type;
    double value;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"an integer beyond 64 bits is a real", "123456789012345678901234567890", tree::Type::DOUBLE,
       1.2345678901234568e29},
      {"below the 64-bit integers", "-9223372036854775809", tree::Type::DOUBLE, -9223372036854775808.0},
      {"just beyond 64 unsigned bits", "18446744073709551616", tree::Type::DOUBLE, 18446744073709551616.0},
      {"a real beyond the range is an infinity", "1e400", tree::Type::DOUBLE, infinity},
      {"so is a negative one", "-1.5E+999", tree::Type::DOUBLE, -infinity},
      {"an integer of 400 digits", "1" + std::string(400, '0'), tree::Type::DOUBLE, infinity},
      {"the largest unsigned integer stays one", "18446744073709551615", tree::Type::UINT64,
       18446744073709551615.0},
      {"the smallest integer stays one", "-9223372036854775808", tree::Type::INT64, -9223372036854775808.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // Among other numbers, so that the right one is put back in the tree.
    const RaceDocument document =
        RaceDocument::parse("[1, " + c.text + ", 2.5, {\"k\": [" + c.text + "]}, 3]");
    std::vector<tree::Element> values;
    for (tree::Element value : tree::array_of(tree::root_of(document))) values.push_back(value);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0].get_int64().value(), 1);
    EXPECT_EQ(values[2].get_double().value(), 2.5);
    EXPECT_EQ(values[4].get_int64().value(), 3);
    const tree::Element inner = *tree::array_of(*tree::member(values[3], "k")).begin();
    for (tree::Element value : {values[1], inner}) {
      ASSERT_EQ(value.type(), c.type);
      const double read = c.type == tree::Type::DOUBLE  ? value.get_double().value()
                          : c.type == tree::Type::INT64 ? static_cast<double>(value.get_int64().value())
                                                        : static_cast<double>(value.get_uint64().value());
      EXPECT_EQ(read, c.value);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Duplicate members: the last value, at the place of the first

TEST(DocumentDuplicates, OneRuleForLookupsAndWalks) {
  const RaceDocument document = RaceDocument::parse(R"({"a":1,"b":2,"a":3,"c":4,"b":5,"a":6})");
  const tree::Element root = tree::root_of(document);
  EXPECT_EQ(tree::member(root, "a")->get_int64().value(), 6);
  EXPECT_EQ(tree::member(root, "b")->get_int64().value(), 5);
  EXPECT_FALSE(tree::member(root, "d"));
  std::vector<std::pair<std::string, std::int64_t>> walked;
  for (const auto& entry : tree::distinct_members(tree::object_of(root)))
    walked.emplace_back(entry.key, entry.value.get_int64().value());
  EXPECT_EQ(walked, (std::vector<std::pair<std::string, std::int64_t>>{{"a", 6}, {"b", 5}, {"c", 4}}));
  // As Boost.JSON keeps an object.
  EXPECT_EQ(tree::to_boost(root), json::parse(R"({"a":1,"b":2,"a":3,"c":4,"b":5,"a":6})"));
}

TEST(DocumentDuplicates, TheReadersTakeTheLastOfEqualMembers) {
  struct Case {
    const char* shows;
    std::string document;
    std::vector<std::string> marks;    // uuid: display name @ parent, lat, lon
    std::vector<std::string> classes;  // id: name
    std::size_t boats;
    bool archived;
  };
  const std::vector<Case> cases = {
      {"a repeated mapItems: the last",
       R"({"mapItems":[{"name":"Old","positionedItems":[{"uuid":"o"}]}],"mapItems":[{"name":"New","positionedItems":[{"uuid":"n"}]}]})",
       {"n: New @ New"},
       {},
       0,
       false},
      {"a repeated name, uuid and position member of a buoy",
       R"({"mapItems":[{"name":"P","name":"Q","positionedItems":[{"uuid":"x","uuid":"y","name":"A","name":"B","lat":1,"lon":2,"lat":3}]}]})",
       {"y: B @ Q 3 2"},
       {},
       0,
       false},
      {"competitors keyed twice: the later entry, counted once",
       R"({"competitors":{"k1":{"uuid":"a"},"k2":{"uuid":"b"},"k1":{"uuid":"c"}}})",
       {},
       {},
       2,
       false},
      {"a competitor's repeated uuid",
       R"({"competitors":[{"uuid":"a","uuid":"b"},{"uuid":"b"}]})",
       {},
       {},
       1,
       false},
      {"classes keyed twice: the later class, at the first place",
       R"({"classes":{"x":{"uuid":"c1","Name":"One"},"y":{"uuid":"c2","Name":"Two"},"x":{"uuid":"c3","Name":"Three"}}})",
       {},
       {"c3: Three", "c2: Two"},
       0,
       false},
      {"a class's repeated Name",
       R"({"classes":[{"uuid":"c","Name":"A","Name":"  "}]})",
       {},
       {"c: c"},
       0,
       false},
      {"a repeated dataservers",
       R"({"dataservers":["ws://historical.example:1"],"dataservers":["ws://live.example:1"]})",
       {},
       {},
       0,
       false},
      {"a data server's repeated uri",
       R"({"dataservers":[{"uri":"ws://live.example:1","uri":"ws://archive.example:1"}]})",
       {},
       {},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const RaceDocument document = RaceDocument::parse(c.document);
    std::vector<std::string> marks;
    for (const auto& [uuid, mark] : extract_marks(document)) {
      // Appended piece by piece: GCC 12 warns falsely about a chain of + on strings.
      std::string line = uuid;
      line.append(": ").append(mark->display_name).append(" @ ").append(mark->parent_name);
      if (mark->lat) line.append(" ").append(shortest_real(*mark->lat));
      if (mark->lon) line.append(" ").append(shortest_real(*mark->lon));
      marks.push_back(line);
    }
    EXPECT_EQ(marks, c.marks);
    std::vector<std::string> classes;
    for (const auto& [id, name] : extract_classes(document))
      classes.push_back(std::string(id).append(": ").append(name));
    EXPECT_EQ(classes, c.classes);
    EXPECT_EQ(count_boats(document), c.boats);
    EXPECT_EQ(extract_boats(document).size(), c.boats);
    EXPECT_EQ(is_historical_race(document), c.archived);
  }
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(RaceDocumentParse, FailureTextsNameTheFaultAndItsPlace) {
  struct Case {
    const char* shows;
    std::string body;
    std::string failure;  // empty: parses
  };
  const std::vector<Case> cases = {
      {"32 levels are read", nested(32), ""},
      {"32 levels with a value in the deepest", std::string(31, '[').append("[1]").append(31, ']'), ""},
      {"32 levels of objects", std::string(31, '[').append(R"({"a":1})").append(31, ']'), ""},
      {"33 levels are too deep", nested(33),
       "The race document is not valid JSON: too deep at line 1, column 33 (byte 32)."},
      {"objects count as levels too", std::string(R"({"a":)").append(nested(32)).append("}"),
       "The race document is not valid JSON: too deep at line 1, column 37 (byte 36)."},
      {"a fault on a later line", "{\n  \"a\": 1,\n  \"b\": tru\n}",
       "The race document is not valid JSON: syntax error at line 3, column 8 (byte 19)."},
      {"a cut-off document", R"({"mapItems":[)",
       "The race document is not valid JSON: incomplete JSON at line 1, column 14 (byte 13)."},
      {"a bad byte in a text on line 2", "{\n\"n\":\"\xff\"}",
       "The race document is not valid UTF-8: byte 0xFF at line 2, column 6 (byte 7) cannot be decoded."},
      {"a lone surrogate escape", R"({"n":"\ud800"})",
       "The race document is not valid JSON: syntax error at line 1, column 13 (byte 12)."},
      {"a control character in a text", "{\"n\":\"a\x01\"}",
       "The race document is not valid JSON: syntax error at line 1, column 8 (byte 7)."},
      {"a number that is no JSON", "[01]",
       "The race document is not valid JSON: syntax error at line 1, column 3 (byte 2)."},
      {"nothing at all", "", "The race document is empty."},
      {"Unicode blanks only", "\xc2\xa0\xe2\x80\x83", "The race document is empty."},
      // Boost.JSON refused every exponent beyond 32 bits; this one is a zero as its text says.
      {"an exponent beyond 32 bits that makes a zero", "[1e-2147483648]", ""},
      {"an exponent beyond 32 bits that makes no real", "[1e2147483648]",
       "The race document is not valid JSON: exponent overflow at line 1, column 13 (byte 12)."},
      {"a huge number among faults stays a fault", R"([1e400,])",
       "The race document is not valid JSON: syntax error at line 1, column 8 (byte 7)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(failure_of(c.body), c.failure);
  }
}

TEST(RaceDocumentParse, TheTreeIsTheOneBoostJsonReads) {
  const std::vector<std::string> bodies = {
      R"({"raceName":"R","mapItems":[{"name":"Start","positionedItems":[{"uuid":"a","positions":[{"x":5.5,"y":60.25}]}]}]})",
      R"({"d":"escapes \u00e9\n\t\"\\ and \ud83d\ude00","e":"","n":null,"t":true,"f":false})",
      R"([0,-0,1,-1,9223372036854775807,-9223372036854775808,18446744073709551615,0.5,-2.25,1e2,[],{}])",
      "\t\n {\"spaced\" : [ 1 , 2 ] } \r\n",
      "\"a top level that is a text\"",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(tree::to_boost(tree::root_of(RaceDocument::parse(body))), json::parse(body));
  }
}

// ---------------------------------------------------------------------------------------------
// What the forwarder keeps of a document, and the load's one pass

std::string fixture_text(const std::string& name) {
  std::ifstream file(std::string(QM_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(KeptRaceData, RoutesOfEveryClassAsTheWholeDocumentGivesThem) {
  const std::string body =
      R"({"raceName":"R","eventName":"E","raceDefaultRouteUUID":"r-default","eventType":"sail",)"
      R"("parameters":{"ws-uri":"wss://h.example/ws"},"dataservers":["ws://a.example:1"],)"
      R"("routes":{"r-default":{"control_points":["m1"]},"r-blue":{"control_points":["m2",7]}},)"
      R"("competitors":{"k1":{"uuid":"c1","classId":"blue"},"k2":{"uuid":"c2","classId":"blue","routeUUID":"r-blue"},)"
      R"("k3":{"uuid":"c3","classId":"blue","routeUUID":"r-other"},"k4":{"uuid":"c4","classId":5,"routeUUID":"r-five"},)"
      R"("k5":{"uuid":"c5","classId":"","routeUUID":"r-none"},"k6":"not a competitor",)"
      R"("k2":{"uuid":"c2","classId":"red","routeUUID":"r-red"}},"mapItems":[]})";
  const json::value whole = json::parse(body);
  const std::shared_ptr<const json::value> kept = kept_race_data(RaceDocument::parse(body));
  for (const char* key : {"raceName", "eventName", "raceDefaultRouteUUID", "eventType", "parameters",
                          "dataservers", "routes"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(kept->at(key), whole.at(key));
  }
  EXPECT_FALSE(kept->as_object().contains("mapItems"));
  for (const std::optional<std::string>& class_id : std::vector<std::optional<std::string>>{
           std::nullopt, "", "blue", "red", "5", "green", "not a competitor"}) {
    SCOPED_TRACE(class_id.value_or("(none)"));
    EXPECT_EQ(route_uuid_for_class(*kept, class_id), route_uuid_for_class(whole, class_id));
    EXPECT_EQ(route_control_points(*kept, class_id), route_control_points(whole, class_id));
  }
  EXPECT_EQ(race_name_of(*kept), "R");
  // Only the first route-carrying competitor of each class stays.
  EXPECT_EQ(kept->at("competitors").as_array().size(), 3u);
}

TEST(RaceReading, TheLoadsOnePassGivesWhatEachReaderGives) {
  for (const char* name : {"race_live.json", "race_archived.json"}) {
    SCOPED_TRACE(name);
    const RaceDocument document = RaceDocument::parse(fixture_text(name));
    const std::string link = "https://h.example/events/r.json";
    const RaceReading reading = read_race_document(document, link);
    std::vector<DuplicateMark> duplicates;
    const MarkMap marks = extract_marks(document, &duplicates);
    ASSERT_EQ(reading.marks.size(), marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const TracTracMark& a = *reading.marks.entries()[i].second;
      const TracTracMark& b = *marks.entries()[i].second;
      EXPECT_EQ(reading.marks.entries()[i].first, marks.entries()[i].first);
      EXPECT_TRUE(a.uuid == b.uuid && a.display_name == b.display_name && a.parent_name == b.parent_name &&
                  a.is_static == b.is_static && a.lat == b.lat && a.lon == b.lon);
    }
    EXPECT_EQ(reading.duplicate_marks.size(), duplicates.size());
    EXPECT_EQ(reading.boats, extract_boats(document).size());
    EXPECT_EQ(reading.classes.entries(), extract_classes(document).entries());
    EXPECT_EQ(reading.is_historical, is_historical_race(document, link));
    EXPECT_EQ(*reading.kept, *kept_race_data(document));
    const MapItemIndex index = build_mapitem_index(document);
    ASSERT_EQ(reading.mapitem_index.size(), index.size());
    for (const auto& [id, ids] : index) {
      const auto found = reading.mapitem_index.find(id);
      ASSERT_NE(found, reading.mapitem_index.end()) << id;
      EXPECT_EQ(std::vector<std::string_view>(found->second.begin(), found->second.end()),
                std::vector<std::string_view>(ids.begin(), ids.end()));
    }
  }
}

TEST(MarkRecords, OneAllocationHoldsTheRecordsOfATable) {
  const MarkMap marks = extract_marks(RaceDocument::parse(
      R"({"mapItems":[{"name":"G","positionedItems":[{"uuid":"a"},{"uuid":"b"}]},{"positionedItems":[{"uuid":"c"}]}]})"));
  ASSERT_EQ(marks.size(), 3u);
  const TracTracMark* first = marks.entries()[0].second.get();
  for (std::size_t i = 0; i < marks.size(); ++i) {
    // Side by side in one block, which every pointer of the table keeps.
    EXPECT_EQ(marks.entries()[i].second.get(), first + i);
    EXPECT_EQ(marks.entries()[i].second.use_count(), 3);
  }
  // A pointer kept after the table is gone still holds its record.
  std::shared_ptr<TracTracMark> kept;
  {
    const MarkMap copy = marks;
    kept = copy.entries()[2].second;
  }
  EXPECT_EQ(kept->display_name, "Mark");
}

TEST(MapItemIndexTable, ALaterIdReplacesTheIdsAndViewsSurviveAMove) {
  MapItemIndex::Builder builder;
  const std::string texts = "gate-1 pin boat gate-2 buoy gate-1 left right";
  auto word = [&](std::size_t at, std::size_t size) { return std::string_view(texts).substr(at, size); };
  builder.begin(word(0, 6));
  builder.add_id(word(7, 3));
  builder.add_id(word(11, 4));
  builder.end();
  builder.begin(word(16, 6));
  builder.add_id(word(23, 4));
  builder.end();
  builder.begin(word(28, 6));
  builder.add_id(word(35, 4));
  builder.add_id(word(40, 5));
  builder.end();
  MapItemIndex built = builder.build();
  const MapItemIndex index = std::move(built);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.begin()->first, "gate-1");
  const auto found = index.find("gate-1");
  ASSERT_NE(found, index.end());
  EXPECT_EQ(std::vector<std::string_view>(found->second.begin(), found->second.end()),
            (std::vector<std::string_view>{"left", "right"}));
  EXPECT_EQ(index.find("gate-2")->second.size(), 1u);
  EXPECT_EQ(index.find("pin"), index.end());
  EXPECT_EQ(MapItemIndex().find("gate-1"), MapItemIndex().end());
}

// ---------------------------------------------------------------------------------------------
// The inspect output, written without a tree

TEST(InspectWriter, WritesTheTextWriteJsonGivesATree) {
  const std::vector<std::string> texts = {
      "plain",
      "",
      "quote \" backslash \\ slash /",
      "controls \x01\b\f\n\r\t\x1f",
      "DEL \x7f and C1 \xc2\x80\xc2\x9b\xc2\x9f, not \xc2\xa0",
      "bad UTF-8 \xff\xc0\x80 and a cut-off \xe2\x82",
      "\xf0\x9d\x84\x9e \u2028 \u00e9",
  };
  const std::vector<std::optional<double>> reals = {
      0.1 + 0.2, -0.0, 5e-324, 1e308, std::nullopt, std::numeric_limits<double>::infinity(), 60.0};
  json::object tree;
  cli::JsonWriter writer;
  writer.begin_object();
  json::array texts_tree;
  writer.key("texts");
  writer.begin_array();
  for (const std::string& text : texts) {
    writer.text(text);
    texts_tree.emplace_back(text);
  }
  writer.end_array();
  tree["texts"] = std::move(texts_tree);
  json::array reals_tree;
  writer.key("reals");
  writer.begin_array();
  for (const std::optional<double>& real : reals) {
    writer.real(real);
    reals_tree.push_back(real ? json::value(*real) : json::value(nullptr));
  }
  writer.end_array();
  tree["reals"] = std::move(reals_tree);
  writer.key("a key \x1b[2J");
  writer.begin_object();
  writer.key("empty");
  writer.begin_array();
  writer.end_array();
  writer.key("flag");
  writer.boolean(false);
  writer.key("count");
  writer.count(18446744073709551615ULL);
  writer.key("none");
  writer.null();
  writer.end_object();
  tree["a key \x1b[2J"] = json::object{
      {"empty", json::array{}}, {"flag", false}, {"count", 18446744073709551615ULL}, {"none", nullptr}};
  writer.end_object();
  EXPECT_EQ(writer.result(), cli::write_json(tree));
}

}  // namespace
}  // namespace quaymark
