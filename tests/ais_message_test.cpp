// The AIS encoder: message 21's bits at the offsets of ITU-R M.1371's table, whole sentences
// computed by hand, names in the 6-bit set, the armour and its multi-part sentences, the marks'
// MMSIs and roles; and every sentence read back by gpsdecode, a decoder no one here wrote.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ais_test_support.hpp"
#include "outputs/ais/ais_message.hpp"
#include "outputs/ais/ais_mmsi.hpp"
#include "outputs/ais/ais_sink.hpp"

namespace quaymark {
namespace {

using ::testing::ElementsAre;

// The value of `width` bits at `start`, signed when asked.
std::int64_t read_bits(const ais::Bits& bits, std::size_t start, int width, bool is_signed = false) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value = (value << 1) | (bits.at(start + static_cast<std::size_t>(i)) ? 1 : 0);
  if (is_signed && ((value >> (width - 1)) & 1u))
    return static_cast<std::int64_t>(value) - (std::int64_t{1} << width);
  return static_cast<std::int64_t>(value);
}

std::string read_text(const ais::Bits& bits, std::size_t start, std::size_t chars) {
  std::string text;
  for (std::size_t i = 0; i < chars; ++i) {
    const auto value = static_cast<char>(read_bits(bits, start + 6 * i, 6));
    text += static_cast<char>(value < 32 ? value + 64 : value);
  }
  return text;
}

ais::AidReport report(std::uint32_t mmsi, int type, std::string_view name, double lat, double lon) {
  ais::AidReport r;
  r.mmsi = mmsi;
  r.aid_type = type;
  r.name = ais::split_name(ais::six_bit_text(name));
  r.lat = lat;
  r.lon = lon;
  return r;
}

// Each field where the standard's table puts it (offsets written from the table, not the code).
TEST(AisMessage, EveryFieldSitsWhereTheStandardPutsIt) {
  const auto bits =
      ais::aid_report_bits(report(992351234, 30, "Windward Mark Number 3 East", 50.7712, -1.2985));
  ASSERT_TRUE(bits);
  struct At {
    const char* field;
    std::size_t start;
    int width;
    bool is_signed;
    std::int64_t value;
  };
  const std::vector<At> table = {
      {"message id", 0, 6, false, 21},
      {"repeat", 6, 2, false, 0},
      {"mmsi", 8, 30, false, 992351234},
      {"type of aid", 38, 5, false, 30},
      {"accuracy", 163, 1, false, 0},
      {"longitude", 164, 28, true, -779100},
      {"latitude", 192, 27, true, 30462720},
      {"dimensions", 219, 30, false, 0},
      {"EPFS", 249, 4, false, 1},
      {"time stamp", 253, 6, false, 60},
      {"off position", 259, 1, false, 0},
      {"AtoN status", 260, 8, false, 0},
      {"RAIM", 268, 1, false, 0},
      {"virtual", 269, 1, false, 1},
      {"assigned mode", 270, 1, false, 0},
      {"spare", 271, 1, false, 0},
  };
  for (const auto& at : table)
    EXPECT_EQ(read_bits(*bits, at.start, at.width, at.is_signed), at.value) << at.field;
  EXPECT_EQ(read_text(*bits, 43, 20), "WINDWARD MARK NUMBER");
  EXPECT_EQ(read_text(*bits, 272, 7), " 3 EAST");
  // 272 + 42 bits of extension, then 6 spare bits up to a whole octet.
  EXPECT_EQ(bits->size(), 320u);
  EXPECT_EQ(read_bits(*bits, 314, 6), 0);
}

// The octet boundary after each length of name extension: 272 bits, then 6 a character and the
// spare bits (0, 2, 4 or 6) that end the message on an octet; the armour fills to 6 bits.
TEST(AisMessage, SpareAndFillBitsFollowTheNameExtension) {
  struct Case {
    std::size_t extension;
    std::size_t bits;
    int fill;
  };
  const std::vector<Case> cases = {{0, 272, 4}, {1, 280, 2},  {2, 288, 0}, {3, 296, 4},
                                   {4, 296, 4}, {13, 352, 2}, {14, 360, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const auto bits =
        ais::aid_report_bits(report(992001000, 0, std::string(20 + c.extension, 'X'), 1.0, 1.0));
    ASSERT_TRUE(bits);
    EXPECT_EQ(bits->size(), c.bits);
    const ais::Payload payload = ais::armour(*bits);
    EXPECT_EQ(payload.fill_bits, c.fill);
    EXPECT_EQ(payload.text.size() * 6, c.bits + static_cast<std::size_t>(c.fill));
  }
}

// Whole sentences written by an encoder of the test's own, from the standard's table; the first
// is also what gpsdecode reads as the mark Offset of the test race.
TEST(AisMessage, SentencesMatchOnesComputedByHand) {
  EXPECT_THAT(ais::aid_report_sentences(report(992006210, 30, "Offset", 60.25, 5.05), 0),
              ElementsAre("!AIVDM,1,1,,A,E>j3@@g7S39Rb000000000000000;SghA?=N000000v010,4*24\r\n"));
  EXPECT_THAT(ais::aid_report_sentences(report(992001234, 1, "abcdefghijklmnopqrs tuv", -33.85, -151.2), 0),
              ElementsAre("!AIVDM,1,1,,A,E>j2tlPPQ1R2S3T4U5V6W7`8a9h:UsT0nD<2000000v0155EP0,4*1F\r\n"));
  EXPECT_THAT(
      ais::aid_report_sentences(report(992001234, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 50.7712, -1.2985),
                                0),
      ElementsAre("!AIVDM,1,1,,A,E>j2tlPPQ1R2S3T4U5V6W7`8a9b?u1jT>QaP000000v015EUn6Fd<Ldu=MP,2*6F\r\n"));
}

TEST(AisMessage, ThePayloadCharactersSkipTheGapOfTheArmour) {
  // 0 to 39 are "0" to "W", 40 to 63 "`" to "w".
  struct Case {
    std::vector<bool> bits;
    std::string text;
    int fill;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 0}, "0", 0},
      {{1, 0, 0, 1, 1, 1}, "W", 0},
      {{1, 0, 1, 0, 0, 0}, "`", 0},
      {{1, 1, 1, 1, 1, 1}, "w", 0},
      {{1}, "P", 5},
      {{0, 0, 0, 0, 0, 1, 1, 1}, "1h", 4},
  };
  for (const auto& c : cases) {
    const ais::Payload payload = ais::armour(c.bits);
    EXPECT_EQ(payload.text, c.text);
    EXPECT_EQ(payload.fill_bits, c.fill);
  }
}

TEST(AisMessage, APayloadLongerThanASentenceIsSplitIntoNumberedParts) {
  const ais::Payload payload{std::string(130, 'w'), 2};
  const auto sentences = ais::vdm_sentences(payload, 7);
  ASSERT_EQ(sentences.size(), 3u);
  const std::vector<std::string> heads = {"!AIVDM,3,1,7,A,", "!AIVDM,3,2,7,A,", "!AIVDM,3,3,7,A,"};
  const std::vector<std::string> tails = {",0*", ",0*", ",2*"};
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    EXPECT_EQ(sentences[i].rfind(heads[i], 0), 0u) << sentences[i];
    EXPECT_NE(sentences[i].find(tails[i]), std::string::npos) << sentences[i];
    EXPECT_LE(sentences[i].size(), 82u);  // NMEA 0183's limit, CR LF included
  }
  EXPECT_EQ(sentences[2].substr(15, 11), std::string(10, 'w') + ",");
  // The sequential id is a digit; one sentence has none.
  EXPECT_EQ(ais::vdm_sentences(payload, 12).front().substr(0, 15), "!AIVDM,3,1,2,A,");
  EXPECT_EQ(ais::vdm_sentences({std::string(60, 'w'), 0}, 7).front().substr(0, 14), "!AIVDM,1,1,,A,");
  // Message 21 at its longest fits one sentence of 82 characters.
  const auto longest = ais::aid_report_sentences(report(992001000, 0, std::string(40, 'X'), 1.0, 1.0), 0);
  ASSERT_EQ(longest.size(), 1u);
  EXPECT_EQ(longest.front().size(), 81u);
}

TEST(AisMessage, NamesAreShownInTheSixBitSet) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Windward 1", "WINDWARD 1"},
      {"  padded  ", "PADDED"},
      {"pin@end", "PIN?END"},                // "@" ends a text field
      {"{brace}|pipe~`", "?BRACE??PIPE??"},  // beyond "_" in ASCII
      {"tab\there", "TAB?HERE"},             // a control character
      {"Bøje Ærø \xe2\x80\x93 Straße", "BOJE AERO - STRASSE"},
      {"Mark \xf0\x9f\x9a\xa9", "MARK ?"},  // no ASCII form
      {"bad \xff byte", "BAD ? BYTE"},      // not UTF-8
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ais::six_bit_text(c.name), c.shown) << c.name;
  const ais::AidName split = ais::split_name("ROYAL YACHT SQUADRON LINE INNER DISTANCE MARK");
  EXPECT_EQ(split.name, "ROYAL YACHT SQUADRON");
  EXPECT_EQ(split.extension, " LINE INNER DI");  // 14 more, the rest cut
}

TEST(AisMessage, NoPositionOffTheGlobeIsEncoded) {
  for (const auto& [lat, lon] : std::vector<std::pair<double, double>>{
           {90.0000001, 0}, {-91, 0}, {0, 180.0000001}, {0, -181}, {NAN, 0}, {0, INFINITY}}) {
    EXPECT_FALSE(ais::aid_report_bits(report(992001000, 0, "X", lat, lon))) << lat << " " << lon;
    EXPECT_TRUE(ais::aid_report_sentences(report(992001000, 0, "X", lat, lon), 0).empty());
  }
}

TEST(AisMessage, TheAidTypesComeFromTheStandardsTable) {
  EXPECT_EQ(ais::AID_TYPES.size(), 32u);
  for (std::size_t i = 0; i < ais::AID_TYPES.size(); ++i)
    EXPECT_EQ(ais::AID_TYPES[i].code, static_cast<int>(i));
  EXPECT_EQ(ais::aid_type_text(ais::aid_type_of(ais::MarkRole::line_end)), "Reference point");
  EXPECT_EQ(ais::aid_type_text(ais::aid_type_of(ais::MarkRole::course_mark)), "Special mark");
  EXPECT_EQ(ais::aid_type_text(ais::aid_type_of(ais::MarkRole::other)), "Default, type of aid not specified");
}

TEST(AisMmsi, EveryMarkGetsAVirtualAidNumberThatStaysWithIt) {
  EXPECT_EQ(ais::virtual_aid_mmsi(200, 0), 992006000u);
  EXPECT_EQ(ais::virtual_aid_mmsi(235, 999), 992356999u);
  EXPECT_EQ(ais::mid_error(199), "The MID must be a number from 200 to 799.");
  EXPECT_EQ(ais::mid_error(800), "The MID must be a number from 200 to 799.");
  EXPECT_EQ(ais::mid_error(200), std::nullopt);

  // The same race and marks, handed in another order, get the same numbers.
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) ids.push_back("mark-" + std::to_string(i));
  ais::MmsiTable first;
  first.reset("https://example.org/race.json", 235);
  first.assign(ids);
  ais::MmsiTable second;
  second.reset("https://example.org/race.json", 235);
  second.assign({ids.rbegin(), ids.rend()});
  std::set<std::uint32_t> unique;
  for (const auto& id : ids) {
    const auto mmsi = first.mmsi_of(id);
    ASSERT_TRUE(mmsi);
    EXPECT_EQ(mmsi, second.mmsi_of(id)) << id;
    EXPECT_EQ(*mmsi / 1000, 992356u) << id;  // 99 MID 6
    unique.insert(*mmsi);
  }
  EXPECT_EQ(unique.size(), ids.size());  // collisions were moved on
  // Another race numbers its marks otherwise.
  ais::MmsiTable other;
  other.reset("https://example.org/other.json", 235);
  int same = 0;
  for (const auto& id : ids) same += other.mmsi_of(id) == first.mmsi_of(id);
  EXPECT_LT(same, 10);
}

TEST(AisMmsi, AThousandMarksTakeEveryNumberAndNoMore) {
  ais::MmsiTable table;
  table.reset("race", 200);
  std::set<std::uint32_t> unique;
  for (int i = 0; i < 1000; ++i) {
    const auto mmsi = table.mmsi_of(std::to_string(i));
    ASSERT_TRUE(mmsi);
    unique.insert(*mmsi);
  }
  EXPECT_EQ(unique.size(), 1000u);
  EXPECT_EQ(*unique.begin(), 992006000u);
  EXPECT_EQ(*unique.rbegin(), 992006999u);
  EXPECT_EQ(table.mmsi_of("one more"), std::nullopt);
  EXPECT_EQ(table.mmsi_of("7"), table.mmsi_of("7"));
}

TEST(AisMarkRoles, TheEndsOfTheRouteAreItsLines) {
  const auto course = [](std::vector<std::string> ids, PushKind kind = PushKind::course) {
    SinkCourse c;
    c.kind = kind;
    for (auto& id : ids) c.route.push_back(SinkMark{id, id, 0, 0});
    return c;
  };
  using ais::MarkRole;
  using Roles = std::unordered_map<std::string, MarkRole>;
  const MarkRole line = MarkRole::line_end;
  const MarkRole mark = MarkRole::course_mark;
  struct Case {
    SinkCourse course;
    Roles roles;
  };
  const std::vector<Case> cases = {
      {course({"pin", "boat", "w", "l", "w", "fin1", "fin2"}),
       {{"pin", line}, {"boat", line}, {"w", mark}, {"l", mark}, {"fin1", line}, {"fin2", line}}},
      // The start line is the finish line too.
      {course({"s1", "s2", "w", "s1", "s2"}), {{"s1", line}, {"s2", line}, {"w", mark}}},
      // A mark rounded twice in a row is no line.
      {course({"w", "w"}), {{"w", mark}}},
      {course({"only"}), {{"only", mark}}},
      {course({}), {}},
      // Every mark of a race without a course claims nothing.
      {course({"a", "b", "c"}, PushKind::all_marks), {}},
      // Where the course says which marks make one control point: a single start mark before a
      // gate is no line, and the gate at the end is the finish.
      {[&] {
         SinkCourse c = course({"start", "g1", "g2"});
         c.rounding = {0, 1, 1};
         return c;
       }(),
       {{"start", mark}, {"g1", line}, {"g2", line}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(mark_roles(cases[i].course), cases[i].roles) << i;
}

// Every sentence back through gpsdecode: the mark's MMSI, its name with the extension, its
// position to the message's resolution, its type and the virtual flag; a multi-part report too.
TEST(AisDecoded, GpsdecodeReadsEveryMarkBack) {
  if (!test::GPSDECODE_RUNS) GTEST_SKIP() << test::NO_GPSDECODE;
  struct Case {
    std::string display;
    double lat;
    double lon;
    std::string name;  // as gpsdecode gives it
    std::size_t max_chars = ais::MAX_PAYLOAD_CHARS;
  };
  const std::vector<Case> cases = {
      {"Windward", 50.7712, -1.2985, "WINDWARD"},
      {"Channel Marker Number 01 East Side", -33.85, 151.2, "CHANNEL MARKER NUMBER 01 EAST SIDE"},
      {"Royal Yacht Squadron Line Inner Distance Mark", 50.766, -1.3, "ROYAL YACHT SQUADRON LINE INNER DI"},
      {"Twenty one characters", 10, 10, "TWENTY ONE CHARACTERS"},
      {"Bøje Ærø – {Nord} @ 3", 55.0, 10.5, "BOJE AERO - ?NORD? ? 3"},
      {"North Pole", 90.0, 180.0, "NORTH POLE"},
      {"South Pole", -90.0, -180.0, "SOUTH POLE"},
      {"Far South West", -45.123456789, -170.987654321, "FAR SOUTH WEST"},
      {"Null Island", 0.0, 0.0, "NULL ISLAND"},
      {"Carry", 10.0 + 59.99999995 / 60.0, 5.0 + 59.99999995 / 60.0, "CARRY"},
      // Split over two sentences (as receivers do), which a reader puts together again.
      {"Committee Boat End Of The Line", 50.7701, -1.29, "COMMITTEE BOAT END OF THE LINE", 40},
      {"Offset", 60.25, 5.05, "OFFSET", 20},
  };
  std::vector<std::string> sentences;
  std::size_t multi_part = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto parts = ais::aid_report_sentences(
        report(992006000 + static_cast<std::uint32_t>(i), 30, c.display, c.lat, c.lon), static_cast<int>(i),
        c.max_chars);
    ASSERT_FALSE(parts.empty()) << c.display;
    multi_part += parts.size() > 1;
    sentences.insert(sentences.end(), parts.begin(), parts.end());
  }
  EXPECT_EQ(multi_part, 2u);
  const auto messages = test::gpsdecode(sentences);
  ASSERT_EQ(messages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& m = messages[i];
    SCOPED_TRACE(c.display);
    EXPECT_EQ(m.at("type").to_number<int>(), 21);
    EXPECT_EQ(m.at("mmsi").to_number<std::int64_t>(), 992006000 + static_cast<std::int64_t>(i));
    EXPECT_EQ(m.at("name").as_string(), c.name);
    EXPECT_EQ(m.at("aid_type").to_number<int>(), 30);
    EXPECT_TRUE(m.at("virtual_aid").as_bool());
    // Unscaled, in 1/10 000 minute: within half a unit of the mark.
    EXPECT_LE(std::abs(m.at("lat").to_number<double>() - c.lat * 600000.0), 0.5);
    EXPECT_LE(std::abs(m.at("lon").to_number<double>() - c.lon * 600000.0), 0.5);
    EXPECT_EQ(m.at("second").to_number<int>(), 60);
  }
}

}  // namespace
}  // namespace quaymark
