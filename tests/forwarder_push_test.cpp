// Pushing the loaded race's marks to a real UDP listener standing in for Expedition: the course
// announcement, mark ids and names, the course or all-marks choice, and failing links.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"
#include "support/http_server.hpp"
#include "text/quote.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::course_line;
using test::mark_line;
using test::OFFSET;
using test::RecordedForwarder;
using test::ScriptedResponse;
using test::START_1;
using test::START_2;
using test::TestHttpServer;
using test::UdpListener;
using ::testing::ElementsAre;

const std::string HEARTBEAT = "#S,HEARTBEAT*04\r\n";

class ForwarderPushTest : public ::testing::Test {
 protected:
  void load(const std::function<void(json::object&)>& change = {}) {
    json::object document = test::race_fixture();
    if (change) change(document);
    server.route("/race.json", test::ok_body(json::serialize(document)));
    ASSERT_TRUE(s->load_race(server.url("/race.json")));
  }
  std::shared_ptr<ExpeditionUDP> open_link(ExpeditionUDP::LineCallback on_tx = {}) {
    return ExpeditionUDP::create("127.0.0.1", expedition.port(), std::nullopt, std::move(on_tx));
  }
  // Everything the forwarder sent so far, in order: a heartbeat sent behind it on the same socket
  // arrives last, so once it is in, nothing sent before it is still on the way.
  std::vector<std::string> drain(const std::shared_ptr<ExpeditionUDP>& link) {
    link->send_heartbeat();
    EXPECT_TRUE(expedition.wait_for_bytes(HEARTBEAT));
    std::vector<std::string> out;
    for (const auto& line : test::sentences(expedition)) {
      if (line != HEARTBEAT) out.push_back(line);
    }
    expedition.clear();
    return out;
  }

  TestHttpServer server;
  UdpListener expedition;
  RecordedForwarder s;
};

TEST_F(ForwarderPushTest, CoursePushAnnouncesOnceAndKeepsIdsAcrossClassChanges) {
  load();
  s->set_selected_class("cls-alpha");  // course: Start 1, Start 2, Windward (no position)
  auto link = open_link();
  s.sink->set_link(link);

  EXPECT_EQ(s->push_marks(), 2);
  EXPECT_THAT(drain(link), ElementsAre(course_line("TT"), mark_line(0, "TT Start 1", 60.2, 5.1),
                                       mark_line(1, "TT Start 2", 60.2, 5.2)));
  EXPECT_EQ(s.recorder.messages().back(), "Sent 2 course mark(s) to Expedition via UDP.");
  auto start_1 = s->tracked_mark(START_1);
  EXPECT_EQ(start_1->last_sent_lat, 60.2);
  EXPECT_EQ(start_1->last_sent_lon, 5.1);
  EXPECT_EQ(start_1->last_sent_time, std::nullopt);  // only the live path records a send time

  // The same load: no announcement, the same ids.
  EXPECT_EQ(s->push_marks(), 2);
  EXPECT_THAT(drain(link),
              ElementsAre(mark_line(0, "TT Start 1", 60.2, 5.1), mark_line(1, "TT Start 2", 60.2, 5.2)));

  // Picking the class that is already selected changes nothing, so still no announcement.
  s->set_selected_class("cls-alpha");
  EXPECT_EQ(s->push_marks(), 2);
  EXPECT_THAT(drain(link),
              ElementsAre(mark_line(0, "TT Start 1", 60.2, 5.1), mark_line(1, "TT Start 2", 60.2, 5.2)));

  // Another class: announced again; a mark new to the course gets the next number.
  s->set_selected_class("cls-blue");
  EXPECT_EQ(s->push_marks(), 1);
  EXPECT_THAT(drain(link), ElementsAre(course_line("TT"), mark_line(2, "TT Offset", 60.25, 5.05)));
  s->set_selected_class("cls-alpha");
  s->push_marks();
  EXPECT_THAT(drain(link), ElementsAre(course_line("TT"), mark_line(0, "TT Start 1", 60.2, 5.1),
                                       mark_line(1, "TT Start 2", 60.2, 5.2)));
}

TEST_F(ForwarderPushTest, WhatIsChosenForThePush) {
  struct Case {
    const char* shows;
    std::function<void(json::object&)> change;
    int sent;
    std::vector<std::string> lines;
    std::string final_message;
    std::string course_message = "Course: 1 control point not found: 'no-such-item'";
  };
  auto route_blue = [](json::array control_points) {
    return [control_points](json::object& d) {
      d["routes"].as_object()["route-blue"] = json::object{{"control_points", control_points}};
    };
  };
  const std::vector<Case> cases = {
      {"no route: every mark with a position, in list order",
       [](json::object& d) { d.erase("routes"); },
       3,
       {course_line("TT"), mark_line(0, "TT Offset", 60.25, 5.05), mark_line(1, "TT Start 1", 60.2, 5.1),
        mark_line(2, "TT Start 2", 60.2, 5.2)},
       "Sent 3 mark(s) to Expedition via UDP.",
       ""},
      {"a course without positions sends no other mark",
       [](json::object& d) {
         d["routes"].as_object()["route-blue"] = json::object{{"control_points", json::array{"mi-windward"}}};
       },
       0,
       {course_line("TT")},
       "Sent 0 course mark(s) to Expedition via UDP.",
       ""},
      {"a route that names nothing sends no mark at all, not every mark",
       route_blue(json::array{"no-such-item", "nor-this"}),
       0,
       {},
       "Sent 0 course mark(s) to Expedition via UDP.",
       "Course: no control point found; the course is empty."},
      {"a control point not found is named and the rest is sent",
       route_blue(json::array{"gone", OFFSET, "mi-spare", "also gone"}),
       1,
       {course_line("TT"), mark_line(0, "TT Offset", 60.25, 5.05)},
       "Sent 1 course mark(s) to Expedition via UDP.",
       "Course: 2 control points not found: 'gone', 'also gone'"},
      {"a document position off the globe is no position",
       [](json::object& d) {
         json::object& offset =
             d["mapItems"].as_array()[2].as_object()["positionedItems"].as_array()[0].as_object();
         offset["lat"] = 95.0;
         offset["lon"] = 1e300;
       },
       0,
       {course_line("TT")},
       "Sent 0 course mark(s) to Expedition via UDP."},
  };
  auto link = open_link();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    load(c.change);
    s.sink->set_link(link);
    EXPECT_EQ(s->push_marks(), c.sent);
    EXPECT_EQ(drain(link), c.lines);
    EXPECT_EQ(s.recorder.messages().back(), c.final_message);
    const std::vector<std::string> messages = s.recorder.messages();
    const bool course_said = std::find(messages.begin(), messages.end(), c.course_message) != messages.end();
    if (!c.course_message.empty()) {
      EXPECT_TRUE(course_said) << ::testing::PrintToString(messages);
    }
    s.recorder.clear();
  }
}

TEST_F(ForwarderPushTest, WithoutALinkNothingChangesSoTheNextPushStillAnnounces) {
  load();
  s.recorder.clear();

  EXPECT_EQ(s->push_marks(), 0);
  EXPECT_THAT(s.recorder.messages(),
              ElementsAre("UDP not configured – open Settings to connect to Expedition."));
  EXPECT_EQ(s->tracked_mark(OFFSET)->last_sent_lat, std::nullopt);

  auto link = open_link();
  s.sink->set_link(link);
  EXPECT_EQ(s->push_marks(), 1);
  EXPECT_THAT(drain(link), ElementsAre(course_line("TT"), mark_line(0, "TT Offset", 60.25, 5.05)));
}

TEST_F(ForwarderPushTest, FailingSendsAreReportedAndNeverStopThePush) {
  load();
  s->set_selected_class("cls-alpha");

  // A closed link: the announcement and both marks fail, and the announcement is not repeated.
  auto closed = open_link();
  closed->close();
  s.sink->set_link(closed);
  s.recorder.clear();
  EXPECT_EQ(s->push_marks(), 0);
  EXPECT_THAT(s.recorder.messages(),
              ElementsAre("UDP error sending CREATECOURSE: the Expedition link is closed",
                          "UDP error sending mark 'Start 1': the Expedition link is closed",
                          "UDP error sending mark 'Start 2': the Expedition link is closed",
                          "Sent 0 course mark(s) to Expedition via UDP."));
  EXPECT_EQ(s->tracked_mark(START_1)->last_sent_lat, std::nullopt);

  // The window removes the link while the push runs: the remaining marks fail.
  std::weak_ptr<ExpeditionSink> sink = s.sink;
  auto link = open_link([sink](const std::string& sentence) {
    if (sentence.rfind("#M,", 0) != 0) return;
    if (auto output = sink.lock()) output->set_link(nullptr);
  });
  s.sink->set_link(link);
  s.recorder.clear();
  EXPECT_EQ(s->push_marks(), 1);
  EXPECT_THAT(s.recorder.messages(),
              ElementsAre("UDP error sending mark 'Start 2': no Expedition link is set",
                          "Sent 1 course mark(s) to Expedition via UDP."));
  EXPECT_THAT(drain(link), ElementsAre(mark_line(0, "TT Start 1", 60.2, 5.1)));
  EXPECT_EQ(s->tracked_mark(START_1)->last_sent_lat, 60.2);
  EXPECT_EQ(s->tracked_mark(START_2)->last_sent_lat, std::nullopt);
}

TEST(ExpeditionMarkNames, NameIsCutToFiftyCharacters) {
  struct Case {
    const char* shows;
    std::string display_name;
    std::string name;
  };
  const std::string sixty(60, 'x');
  std::string sixty_o;
  for (int i = 0; i < 60; ++i) sixty_o += "ø";
  std::string forty_seven_o;
  for (int i = 0; i < 47; ++i) forty_seven_o += "ø";
  const std::vector<Case> cases = {
      {"short name", "Windward", "TT Windward"},
      {"60 characters", sixty, "TT " + std::string(47, 'x')},
      {"cut by characters, not bytes", sixty_o, "TT " + forty_seven_o},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(ExpeditionSink::mark_name(c.display_name), c.name);
  }
}

TEST(ExpeditionMarkNames, FailureMessagesQuoteNamesLikeThePythonRepr) {
  struct Case {
    const char* shows;
    std::string name;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "Start 1", "'Start 1'"},
      {"single quote only: double quotes", "O'Neil", "\"O'Neil\""},
      {"both quotes: single quotes, the single one escaped", "a'b\"c", "'a\\'b\"c'"},
      {"double quote only", "say \"hi\"", "'say \"hi\"'"},
      {"backslash", "a\\b", "'a\\\\b'"},
      {"line breaks and tab", "a\nb\rc\td", "'a\\nb\\rc\\td'"},
      {"other controls as hex", std::string("a\x01") + "b\x7f", "'a\\x01b\\x7f'"},
      {"a C1 control as hex",
       "a\xc2\x85"
       "b",
       "'a\\x85b'"},
      {"letters outside ASCII unchanged", "Bøye", "'Bøye'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(text::quoted_name(c.name), c.quoted);
  }
}

}  // namespace
}  // namespace quaymark
