// The NMEA output's pure parts: WPL and RTE sentences, their rounding and length limits, the
// waypoint names, and every sentence of a course read back by real NMEA readers (gpsbabel, pynmea2).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "outputs/nmea/nmea_names.hpp"
#include "outputs/nmea/nmea_sentences.hpp"

namespace quaymark {
namespace {

using nmea::SentenceFormat;

// A framed sentence taken apart: its fields, after checking its frame and checksum.
struct Parsed {
  std::string talker;
  std::string type;
  std::vector<std::string> fields;
};

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out{""};
  for (char c : text) {
    if (c == by) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

::testing::AssertionResult well_framed(const std::string& sentence, Parsed* parsed = nullptr) {
  if (sentence.size() > nmea::MAX_SENTENCE_LENGTH)
    return ::testing::AssertionFailure() << sentence.size() << " characters: " << sentence;
  if (sentence.size() < 11 || sentence.front() != '$' || sentence.substr(sentence.size() - 2) != "\r\n" ||
      sentence[sentence.size() - 5] != '*') {
    return ::testing::AssertionFailure() << "bad frame: " << sentence;
  }
  const std::string body = sentence.substr(1, sentence.size() - 6);
  unsigned sum = 0;
  for (char c : body) {
    if (c < ' ' || c > '~' || c == '$' || c == '*' || c == '!' || c == '\\' || c == '^' || c == '~')
      return ::testing::AssertionFailure() << "reserved or unprintable character in " << sentence;
    sum ^= static_cast<unsigned char>(c);
  }
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  if (sentence.substr(sentence.size() - 4, 2) != hex)
    return ::testing::AssertionFailure() << "checksum " << hex << " expected in " << sentence;
  if (parsed) {
    parsed->talker = body.substr(0, 2);
    parsed->type = body.substr(2, 3);
    auto fields = split(body, ',');
    parsed->fields.assign(fields.begin() + 1, fields.end());
  }
  return ::testing::AssertionSuccess();
}

TEST(NmeaSentences, TheWorkedWaypoint) {
  EXPECT_EQ(nmea::waypoint_sentence({}, 50.7712, -1.2985, "W1"), "$GPWPL,5046.272,N,00117.910,W,W1*30\r\n");
  // Another talker and four decimals; the checksum is checked on its own by well_framed.
  const auto four = nmea::waypoint_sentence({"II", 4}, 50.7712, -1.2985, "W1");
  EXPECT_EQ(four, "$IIWPL,5046.2720,N,00117.9100,W,W1*27\r\n");
  EXPECT_TRUE(well_framed(four.value()));
}

TEST(NmeaSentences, RoundingAndHemispheres) {
  struct Case {
    double value;
    bool latitude;
    int decimals;
    std::string field;
  };
  const std::vector<Case> cases = {
      {0.0, true, 3, "0000.000,N"},
      {-0.0, true, 3, "0000.000,N"},
      {0.0, false, 3, "00000.000,E"},
      {-0.000000001, false, 3, "00000.000,E"},  // rounds to zero: no "west of nothing"
      {-0.0001, true, 3, "0000.006,S"},
      {-33.5, true, 2, "3330.00,S"},
      {90.0, true, 3, "9000.000,N"},
      {-90.0, true, 4, "9000.0000,S"},
      {180.0, false, 3, "18000.000,E"},
      {-180.0, false, 2, "18000.00,W"},
      {7.5, false, 3, "00730.000,E"},
      {1.2985, false, 2, "00117.91,E"},
      {50.7712, true, 4, "5046.2720,N"},
      // 59.9999995' and its like: the minutes carry into the degrees instead of reading 60.
      {10.0 + 59.9999995 / 60.0, true, 3, "1100.000,N"},
      {10.0 + 59.99996 / 60.0, true, 4, "1100.0000,N"},
      {10.0 + 59.996 / 60.0, true, 2, "1100.00,N"},
      {-(179.0 + 59.9999995 / 60.0), false, 3, "18000.000,W"},
      {89.0 + 59.9999995 / 60.0, true, 3, "9000.000,N"},
      {10.0 + 59.9994 / 60.0, true, 3, "1059.999,N"},  // just below the carry
  };
  for (const auto& c : cases) {
    const std::string field =
        c.latitude ? nmea::latitude_field(c.value, c.decimals) : nmea::longitude_field(c.value, c.decimals);
    EXPECT_EQ(field, c.field) << c.value << " with " << c.decimals << " decimals";
  }
}

TEST(NmeaSentences, WhatIsNoWaypointAndNoFormat) {
  EXPECT_EQ(nmea::waypoint_sentence({}, 90.0001, 0, "A"), std::nullopt);
  EXPECT_EQ(nmea::waypoint_sentence({}, 0, -180.0001, "A"), std::nullopt);
  EXPECT_EQ(nmea::waypoint_sentence({}, std::nan(""), 0, "A"), std::nullopt);
  EXPECT_EQ(nmea::waypoint_sentence({}, 0, INFINITY, "A"), std::nullopt);

  const std::string talker = "The NMEA talker id must be two upper-case letters (A to Z).";
  const std::string decimals = "The NMEA decimals of minutes must be 2 to 4.";
  const std::vector<std::pair<SentenceFormat, std::optional<std::string>>> formats = {
      {{"GP", 3}, std::nullopt}, {{"II", 2}, std::nullopt}, {{"EC", 4}, std::nullopt}, {{"gp", 3}, talker},
      {{"G", 3}, talker},        {{"GPS", 3}, talker},      {{"G1", 3}, talker},       {{"", 3}, talker},
      {{"GP", 1}, decimals},     {{"GP", 5}, decimals},
  };
  for (const auto& [format, error] : formats) {
    EXPECT_EQ(nmea::format_error(format), error) << format.talker << " " << format.decimals;
    if (error) {
      EXPECT_EQ(nmea::waypoint_sentence(format, 1, 1, "A"), std::nullopt);
      EXPECT_TRUE(nmea::route_sentences(format, "TT", {"A"}).empty());
    }
  }
}

std::vector<std::string> numbered(const std::string& stem, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

struct CourseCase {
  std::string label;
  std::string route_id;
  std::size_t name_length;
  std::vector<std::string> display_names;
  std::size_t route_sentences;  // how many RTE sentences the route takes
};

std::vector<CourseCase> course_cases() {
  std::vector<std::string> long_names;
  for (int i = 1; i <= 18; ++i) long_names.push_back("Leeward Gate Port Mark Number " + std::to_string(i));
  return {
      {"one mark", "TT", 6, {"Start"}, 1},
      {"two marks", "TTChange1", 6, {"Start 1", "Start 2"}, 1},
      {"eighteen marks", "TT", 6, numbered("Mark ", 18), 2},
      {"eighteen long names", "TTChange12", 16, long_names, 6},
      {"eighteen long names, cut to ten", "TT", 10, long_names, 4},
      {"names that clash when cut",
       "TT",
       6,
       {"Windward 1", "Windward 2", "Windward Gate", "Windwa", "W1", "W 1", "W1-2", "", "***", "Start"},
       1},
      {"a route id that must be cleaned", "T,T*Change$1 é", 6, {"A", "B"}, 1},
  };
}

TEST(NmeaSentences, EveryCourseFitsAndChecksums) {
  for (const auto& c : course_cases()) {
    SCOPED_TRACE(c.label);
    nmea::NameTable names(c.name_length);
    std::vector<std::string> route;
    std::set<std::string> unique;
    for (std::size_t i = 0; i < c.display_names.size(); ++i) {
      const std::string name = names.name_of("id-" + std::to_string(i), c.display_names[i]);
      EXPECT_FALSE(name.empty());
      EXPECT_LE(name.size(), c.name_length) << name;
      EXPECT_TRUE(unique.insert(name).second) << "shared name " << name;
      Parsed wpl;
      const auto sentence = nmea::waypoint_sentence({}, 50.0 + 0.01 * static_cast<double>(i), -1.0, name);
      ASSERT_TRUE(sentence);
      ASSERT_TRUE(well_framed(*sentence, &wpl));
      EXPECT_EQ(wpl.type, "WPL");
      ASSERT_EQ(wpl.fields.size(), 5u);
      EXPECT_EQ(wpl.fields[4], name);
      route.push_back(name);
    }

    const auto rte = nmea::route_sentences({}, c.route_id, route);
    ASSERT_EQ(rte.size(), c.route_sentences);
    std::vector<std::string> names_back;
    for (std::size_t i = 0; i < rte.size(); ++i) {
      Parsed parsed;
      ASSERT_TRUE(well_framed(rte[i], &parsed));
      EXPECT_EQ(parsed.talker, "GP");
      EXPECT_EQ(parsed.type, "RTE");
      ASSERT_GE(parsed.fields.size(), 5u);
      EXPECT_EQ(parsed.fields[0], std::to_string(rte.size()));
      EXPECT_EQ(parsed.fields[1], std::to_string(i + 1));
      EXPECT_EQ(parsed.fields[2], "c");
      EXPECT_EQ(parsed.fields[3], c.route_id == "T,T*Change$1 é" ? "TTChange1e" : c.route_id);
      names_back.insert(names_back.end(), parsed.fields.begin() + 4, parsed.fields.end());
    }
    EXPECT_EQ(names_back, route);
  }
  EXPECT_TRUE(nmea::route_sentences({}, "TT", {}).empty());
}

TEST(NmeaNames, CutCleanedUniqueAndStable) {
  nmea::NameTable names;  // 6 characters
  struct Case {
    std::string id;
    std::string display;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"a", "Windward", "WINDWA"},
      {"b", "Windward Gate", "WNDGAT"},  // shortened, not numbered: it is another name
      {"c", "Windward 3", "WINDW3"},
      {"d", "W1", "W1"},
      {"e", "W 1", "W1-2"},  // blanks are dropped; a short name keeps itself whole
      {"f", "\xC3\x86r\xC3\xB8 B\xC3\xB8je", "ARBOJE"},  // "Ærø Bøje" transliterated
      {"g", "$*,!\\^~ \t", "WP1"},                       // nothing left
      {"h", "\xE6\x97\xA5\xE6\x9C\xAC", "WP2"},          // no ASCII form
      {"i", "\x1B[31mRed\r\n", "31MRED"},                // controls dropped, then signs, to fit
      {"j", "\xFF\xFEok", "OK"},                         // ill-formed UTF-8 dropped
      {"k", "Windward", "WIND-2"},                       // still equal: numbered after a dash
      {"a", "Renamed since", "WINDWA"},                  // a mark keeps its name across pushes
  };
  for (const auto& c : cases) EXPECT_EQ(names.name_of(c.id, c.display), c.name) << c.display;

  names.reset();
  EXPECT_EQ(names.name_of("b", "Windward Gate"), "WNDGAT");
  EXPECT_EQ(names.name_of("a", "Windward"), "WINDWA");

  nmea::NameTable ten(10);
  EXPECT_EQ(ten.name_of("a", "Windward Gate"), "WNDWRDGATE");
  EXPECT_EQ(ten.name_of("b", "Windward Gate 2"), "WNDWRGATE2");
  EXPECT_EQ(ten.name_of("c", "Windward"), "WINDWARD");
  EXPECT_EQ(ten.name_of("d", "Windward!"), "WINDWARD-2");
  nmea::NameTable sixteen(16);
  EXPECT_EQ(sixteen.name_of("a", "Leeward Gate Port"), "LEEWARDGATEPORT");

  EXPECT_EQ(nmea::name_length_error(3), "The NMEA waypoint name length must be 4 to 20 characters.");
  EXPECT_EQ(nmea::name_length_error(21), "The NMEA waypoint name length must be 4 to 20 characters.");
  EXPECT_EQ(nmea::name_length_error(6), std::nullopt);
}

// Names that cutting and numbering used to swap or blur: a mark's own numbers and its last word
// survive the shortening, only names that are still equal are numbered (after a dash, so the count
// never reads as the name's own number), and a second push names every mark as the first did.
TEST(NmeaNames, ShorteningKeepsWhatTellsMarksApart) {
  struct Case {
    std::string label;
    std::size_t length;
    std::vector<std::pair<std::string, std::string>> names;  // display name, waypoint name
  };
  const std::vector<Case> cases = {
      {"differing only in a trailing number, named from the last",
       6,
       {{"Windward 3", "WINDW3"}, {"Windward 2", "WINDW2"}, {"Windward 1", "WINDW1"}}},
      {"trailing numbers of one and two digits",
       6,
       {{"Leeward Gate 1", "LWGAT1"},
        {"Leeward Gate 12", "LWGA12"},
        {"Leeward Gate 2", "LWGAT2"},
        {"Mark 9", "MARK9"},
        {"Mark 10", "MARK10"}}},
      {"trailing numbers at the shortest length",
       4,
       {{"Windward 1", "WIN1"}, {"Windward 10", "WI10"}, {"Windward", "WIND"}}},
      {"a number inside, a word after it, at 20",
       20,
       {{"Channel Marker Number 01 East", "CHNNLMRKRNMBR01EAST"},
        {"Channel Marker Number 02 East", "CHNNLMRKRNMBR02EAST"},
        {"Channel Marker Number 01 West", "CHNNLMRKRNMBR01WEST"}}},
      {"differing only in a trailing word",
       6,
       {{"Gate Port", "GTPORT"},
        {"Gate Starboard", "GTSTAR"},
        {"Leeward Gate Port", "LWGPOR"},
        {"Leeward Gate Starboard", "LWGSTA"},
        {"Windward Gate", "WNDGAT"},
        {"Windward Mark", "WNDMAR"}}},
      {"longer than the length by far",
       16,
       {{"Leeward Gate Port Mark Number 1", "LWRDGPRMRNUMBER1"},
        {"Leeward Gate Starboard Mark Number 1", "LWRDGSTMRNUMBER1"},
        {"Leeward Gate Port Mark Number 2", "LWRDGPRMRNUMBER2"}}},
      {"names that fit are kept as they are",
       6,
       {{"W1-2", "W1-2"}, {"Start", "START"}, {"Mark 1 2", "MARK12"}}},
      {"equal names",
       6,
       {{"Windward", "WINDWA"},
        {"Windward", "WIND-2"},
        {"windward!", "WIND-3"},
        {"Mark 1", "MARK1"},
        {"Mark 1", "MAR1-2"},
        {"W1", "W1"},
        {"W 1", "W1-2"}}},
      {"digits only",
       6,
       {{"1", "1"},
        {"2", "2"},
        {"12", "12"},
        {"1", "1-2"},
        {"007", "007"},
        {"1234567", "123456"},
        {"1234568", "1234-2"}}},
      {"letters outside ASCII",
       6,
       {{"\xC3\x86r\xC3\xB8 B\xC3\xB8je", "ARBOJE"},    // Ærø Bøje
        {"\xC3\x86r\xC3\xB8 B\xC3\xB8je 2", "ARBOJ2"},  // Ærø Bøje 2
        {"\xC3\x98stre B\xC3\xB8je 12", "OSBO12"},      // Østre Bøje 12
        {"Stra\xC3\x9F"
         "e 3",
         "STRAS3"},  // Straße 3
        {"Mark\xC2\xA0"
         "1",
         "MARK1"},                            // a non-breaking blank
        {"\xE6\x97\xA5\xE6\x9C\xAC 1", "1"},  // 日本 1: only the number
        {"\xC3\x87"
         "e\xC5\x9Fme \xC3\x91"
         "and\xC3\xBA",
         "CSMNAN"}}},  // Çeşme Ñandú
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    nmea::NameTable names(c.length);
    std::set<std::string> unique;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const auto& [display, expected] = c.names[i];
      const std::string name = names.name_of("id-" + std::to_string(i), display);
      EXPECT_EQ(name, expected) << display;
      EXPECT_LE(name.size(), c.length);
      EXPECT_EQ(nmea::clean_field(name), name);
      EXPECT_TRUE(unique.insert(name).second) << "shared name " << name;
    }
    // The next push of the same race, its marks in another order.
    for (std::size_t i = c.names.size(); i-- > 0;)
      EXPECT_EQ(names.name_of("id-" + std::to_string(i), c.names[i].first), c.names[i].second);
  }
}

TEST(NmeaNames, ThousandsOfClashingMarksStayUnique) {
  nmea::NameTable names(4);
  std::set<std::string> unique;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = names.name_of(std::to_string(i), "Mark");
    EXPECT_LE(name.size(), 4u);
    EXPECT_TRUE(unique.insert(name).second) << name;
  }
  EXPECT_TRUE(unique.count("MARK") && unique.count("MA-2") && unique.count("M-10") && unique.count("M100"));
}

// Every sentence of a course through gpsbabel's NMEA reader: it refuses a wrong checksum aloud,
// and gives back the waypoints' positions and names.
TEST(NmeaSentences, ARealReaderReadsEverySentenceOfACourse) {
#ifdef _WIN32
  GTEST_SKIP() << "gpsbabel is the Linux host's program, which a Windows program cannot start";
#endif
  struct Mark {
    std::string display;
    double lat;
    double lon;
  };
  const std::vector<Mark> marks = {
      {"Start Pin", 50.7712, -1.2985},
      {"Committee", 50.76999, -1.30001},
      {"Windward", -33.85, 151.2},
      {"Leeward Gate", 0.0000001, -0.0000001},
      {"Date Line", -17.5, 179.9999999},
      {"Far West", 64.1, -179.99},
      {"Equator", 0.0, 0.0},
      {"Carry", 10.0 + 59.9999995 / 60.0, 5.0 + 59.9999995 / 60.0},
      {"Finish", 60.2, 5.1},
  };
  // One folder per test process, so parallel runs never share a file.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qm_nmea_" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) +
                    "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  for (int decimals = nmea::MIN_DECIMALS; decimals <= nmea::MAX_DECIMALS; ++decimals) {
    SCOPED_TRACE(decimals);
    const SentenceFormat format{"GP", decimals};
    nmea::NameTable names(6);
    const auto file = dir / ("course" + std::to_string(decimals) + ".nmea");
    std::vector<std::string> route;
    {
      std::ofstream out(file, std::ios::binary);
      for (std::size_t i = 0; i < marks.size(); ++i) {
        const std::string name = names.name_of(std::to_string(i), marks[i].display);
        route.push_back(name);
        out << *nmea::waypoint_sentence(format, marks[i].lat, marks[i].lon, name);
      }
      for (const auto& sentence : nmea::route_sentences(format, "TTChange1", route)) out << sentence;
    }
    const auto errors = dir / "errors.txt";
    const std::string command =
        "gpsbabel -i nmea -f '" + file.string() + "' -o gpx -F - 2>'" + errors.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string gpx;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) gpx.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << gpx;
    std::ifstream error_in(errors);
    std::stringstream error_text;
    error_text << error_in.rdbuf();
    EXPECT_EQ(error_text.str(), "");  // no "Invalid NMEA checksum", not even of a route sentence

    const std::regex wpt(R"re(<wpt lat="([-0-9.]+)" lon="([-0-9.]+)">\s*<name>([^<]*)</name>)re");
    std::size_t i = 0;
    // Half a unit of the last decimal of minutes, as degrees, and a little for the reader's own.
    const double tolerance = 0.5 * std::pow(10.0, -decimals) / 60.0 + 1e-9;
    for (auto it = std::sregex_iterator(gpx.begin(), gpx.end(), wpt); it != std::sregex_iterator();
         ++it, ++i) {
      ASSERT_LT(i, marks.size());
      EXPECT_NEAR(std::stod((*it)[1]), marks[i].lat, tolerance) << marks[i].display;
      EXPECT_NEAR(std::stod((*it)[2]), marks[i].lon, tolerance) << marks[i].display;
      EXPECT_EQ((*it)[3], route[i]);
    }
    EXPECT_EQ(i, marks.size()) << gpx;
  }
  std::filesystem::remove_all(dir);
}

// Every kind of sentence the NMEA output writes, read by a parser no one here wrote: pynmea2
// (Debian's python3-nmea2), which requires each checksum and converts degrees and minutes itself.
// WPL in every talker and number of decimals at the globe's edges; RTE in one part and in many
// (ten and more: two-digit counts), each part with every field; and a sentence with a wrong
// checksum, which the reader must refuse.
TEST(NmeaSentences, PynmeaReadsEverySentenceKind) {
#ifdef _WIN32
  GTEST_SKIP() << "python3-nmea2 is the Linux host's package, which a Windows program cannot start";
#endif
  const std::string python = QM_PYTHON3;
  if (python.empty() || std::system(("'" + python + "' -c 'import pynmea2' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-nmea2 is not installed (scripts/install-deps)";

  struct Waypoint {
    double lat;
    double lon;
    std::string name;
    int decimals;
  };
  struct Row {
    std::string label;
    std::string sentence;
    std::string talker;
    std::optional<Waypoint> wpl;
    std::size_t route = 0;  // which route an RTE part belongs to, from 1; 0 for none
    std::size_t part = 0;   // its number among the route's parts, from 1
    bool refused = false;
  };
  struct Route {
    std::string id;
    std::vector<std::string> names;
    std::size_t parts;
  };
  const std::vector<std::pair<double, double>> positions = {
      {90.0, 180.0},
      {-90.0, -180.0},
      {0.0, 0.0},
      {-0.0000001, 0.0000001},
      {89.99999999, 179.99999999},
      {-89.99999999, -179.99999999},
      {10.0 + 59.9999995 / 60.0, -(5.0 + 59.9999995 / 60.0)},
      {50.7712, -1.2985},
      {-33.85, 151.2},
  };
  std::vector<Row> rows;
  for (const std::string talker : {"GP", "II", "EC", "ZZ"}) {
    for (int decimals = nmea::MIN_DECIMALS; decimals <= nmea::MAX_DECIMALS; ++decimals) {
      for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto [lat, lon] = positions[i];
        std::string name = "W";
        name += std::to_string(i);
        name += '-';
        name += talker;
        rows.push_back({talker + " WPL " + std::to_string(decimals) + " decimals at " + std::to_string(lat) +
                            ", " + std::to_string(lon),
                        nmea::waypoint_sentence({talker, decimals}, lat, lon, name).value(), talker,
                        Waypoint{lat, lon, name, decimals}});
      }
    }
  }

  std::vector<std::string> long_names;
  nmea::NameTable twenty(nmea::MAX_NAME_LENGTH);
  for (int i = 1; i <= 40; ++i)
    long_names.push_back(
        twenty.name_of(std::to_string(i), "Leeward Gate Port Mark Number " + std::to_string(i)));
  const std::vector<std::tuple<SentenceFormat, std::string, std::vector<std::string>>> route_cases = {
      {{"GP", 3}, "TT", {"START1", "START2", "START1", "START2"}},
      {{"II", 2}, "TTChange12", numbered("MARK", 18)},
      {{"EC", 4}, "ABCDEFGHIJKLMNOP", long_names},
  };
  std::vector<Route> routes;
  for (const auto& [format, id, names] : route_cases) {
    const auto parts = nmea::route_sentences(format, id, names);
    routes.push_back({id, names, parts.size()});
    for (std::size_t i = 0; i < parts.size(); ++i) {
      rows.push_back({format.talker + " RTE " + id + " part " + std::to_string(i + 1), parts[i],
                      format.talker, std::nullopt, routes.size(), i + 1});
    }
  }
  ASSERT_EQ(routes[0].parts, 1u);
  ASSERT_GE(routes[2].parts, 10u) << "two-digit counts";

  std::string broken = *nmea::waypoint_sentence({}, 50.0, -1.0, "W1");
  broken[broken.size() - 3] = broken[broken.size() - 3] == '0' ? '1' : '0';
  rows.push_back({"a wrong checksum", broken, "GP", std::nullopt, 0, 0, true});

  const auto dir =
      std::filesystem::temp_directory_path() /
      ("qm_pynmea_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const auto input = dir / "sentences.nmea";
  {
    std::ofstream out(input, std::ios::binary);
    for (const auto& row : rows) out << row.sentence;
  }
  const std::string command = "'" + python + "' '" + QM_PYNMEA_READ + "' <'" + input.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> lines = split(output, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), rows.size()) << output;

  std::vector<std::vector<std::string>> names_back(routes.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label + ": " + row.sentence);
    const boost::json::object read = boost::json::parse(lines[i]).as_object();
    if (row.refused) {
      ASSERT_TRUE(read.contains("error")) << lines[i];
      EXPECT_THAT(std::string(read.at("error").as_string()), ::testing::HasSubstr("ChecksumError"));
      continue;
    }
    ASSERT_FALSE(read.contains("error")) << lines[i];
    EXPECT_EQ(read.at("talker").as_string(), row.talker);
    if (row.wpl) {
      ASSERT_EQ(read.at("type").as_string(), "WPL");
      // Half a unit of the last decimal of minutes, as degrees, and a little for the reader's own.
      const double tolerance = 0.5 * std::pow(10.0, -row.wpl->decimals) / 60.0 + 1e-9;
      EXPECT_NEAR(read.at("lat").to_number<double>(), row.wpl->lat, tolerance);
      EXPECT_NEAR(read.at("lon").to_number<double>(), row.wpl->lon, tolerance);
      EXPECT_EQ(read.at("name").as_string(), row.wpl->name);
      continue;
    }
    ASSERT_EQ(read.at("type").as_string(), "RTE");
    const Route& route = routes[row.route - 1];
    auto& back = names_back[row.route - 1];
    // Every part repeats every field: the count of parts, its own number, the kind, the route's id.
    EXPECT_EQ(read.at("count").as_string(), std::to_string(route.parts));
    EXPECT_EQ(read.at("number").as_string(), std::to_string(row.part));
    EXPECT_EQ(read.at("start_type").as_string(), "c");
    EXPECT_EQ(read.at("route").as_string(), route.id);
    for (const auto& name : read.at("names").as_array()) back.emplace_back(name.as_string());
  }
  for (std::size_t r = 0; r < routes.size(); ++r) EXPECT_EQ(names_back[r], routes[r].names) << routes[r].id;
}

}  // namespace
}  // namespace quaymark
