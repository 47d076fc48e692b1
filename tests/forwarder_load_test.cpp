// Loading a race into the forwarder from a real local HTTP server: messages, tables, the class
// selection rule, routes and course, and failed loads that leave the earlier race in place.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"
#include "support/frame_builder.hpp"
#include "support/http_server.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::OFFSET;
using test::RecordedForwarder;
using test::ScriptedResponse;
using test::SPARE;
using test::START_1;
using test::START_2;
using test::TestHttpServer;
using test::WINDWARD;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<std::string> uuids_of(const MarkList& marks) {
  std::vector<std::string> out;
  for (const auto& m : marks) out.push_back(m->uuid);
  return out;
}

class ForwarderLoadTest : public ::testing::Test {
 protected:
  void serve(const std::string& path, const json::object& document) {
    server.route(path, test::ok_body(json::serialize(document)));
  }
  std::string serve_fixture(const std::function<void(json::object&)>& change = {}) {
    json::object document = test::race_fixture();
    if (change) change(document);
    serve("/race.json", document);
    return server.url("/race.json");
  }

  TestHttpServer server;
  RecordedForwarder s;
};

TEST_F(ForwarderLoadTest, LoadReportsTheRaceAndBuildsItsTables) {
  const std::string url = serve_fixture();

  ASSERT_TRUE(s->load_race("  " + url + "  "));

  EXPECT_THAT(s.recorder.messages(),
              ElementsAre("Fetching race data…",
                          "Loaded: Harbour Race 3 — 5 marks (2 static, 2 need live feed), 2 boats",
                          "Course: 1 control point not found: 'no-such-item'"));
  EXPECT_EQ(s.recorder.changed_count(), 1);
  EXPECT_EQ(s.race().race_json_url(), url);
  EXPECT_EQ(s.race().race_name(), "Harbour Race 3");
  EXPECT_EQ(s.race().boat_count(), 2u);
  EXPECT_FALSE(s.race().is_historical());
  ASSERT_NE(s.race().race_data(), nullptr);
  EXPECT_EQ(s.race().race_data()->at("raceName").as_string(), "Harbour Race 3");

  std::vector<std::string> table;
  for (const auto& [uuid, mark] : *s.race().marks()) table.push_back(uuid);
  EXPECT_THAT(table, ElementsAre(START_1, START_2, WINDWARD, OFFSET, SPARE));
  std::vector<std::pair<std::string, std::string>> classes(s.race().classes()->begin(),
                                                           s.race().classes()->end());
  EXPECT_THAT(classes, ElementsAre(std::pair<std::string, std::string>{"cls-alpha", "alpha"},
                                   std::pair<std::string, std::string>{"cls-blue", "Blue"}));

  // "Blue" sorts before "alpha" by code point; its route names a positioned item directly, the
  // windward map item, and an id that is nothing.
  EXPECT_EQ(s.race().selected_class_id(), "cls-blue");
  EXPECT_THAT(uuids_of(s.race().course_marks()), ElementsAre(OFFSET, WINDWARD));
  EXPECT_THAT(s.race().course_control_points(), ElementsAre(OFFSET, "mi-windward", "no-such-item"));
  // The course holds the very records of the mark table.
  const auto table_now = s.race().marks();
  for (const auto& mark : s.race().course_marks()) {
    const auto* record = table_now->find(mark->uuid);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(mark.get(), record->get());
  }

  EXPECT_THAT(uuids_of(s.race().marks_list()), ElementsAre(OFFSET, SPARE, START_1, START_2, WINDWARD));
}

struct VariantCase {
  const char* shows;
  std::function<void(json::object&)> change;
  std::string race_name;
  std::optional<std::string> selected;
  std::vector<std::string> course;
};

TEST_F(ForwarderLoadTest, ClassSelectionRoutesAndNamesFollowTheDocument) {
  const std::vector<std::string> default_course = {START_1, START_2, WINDWARD};
  const std::vector<VariantCase> cases = {
      {"one class: nothing selected, the default route",
       [](json::object& d) {
         d["classes"] = json::array{json::object{{"UUID", "cls-blue"}, {"Name", "Blue"}}};
       },
       "Harbour Race 3", std::nullopt, default_course},
      {"no classes: the default route", [](json::object& d) { d.erase("classes"); }, "Harbour Race 3",
       std::nullopt, default_course},
      {"equal names: the earlier class in the table",
       [](json::object& d) {
         d["classes"] = json::array{json::object{{"UUID", "c-1"}, {"Name", "Same"}},
                                    json::object{{"UUID", "c-2"}, {"Name", "Same"}}};
       },
       "Harbour Race 3", "c-1", default_course},
      {"selected class without routeUUID: the default route",
       [](json::object& d) {
         d["classes"] = json::array{json::object{{"UUID", "cls-zulu"}, {"Name", "zulu"}},
                                    json::object{{"UUID", "cls-alpha"}, {"Name", "alpha"}}};
       },
       "Harbour Race 3", "cls-alpha", default_course},
      {"default route names no route: the first route",
       [](json::object& d) {
         d.erase("classes");
         d["raceDefaultRouteUUID"] = "no-such-route";
       },
       "Harbour Race 3", std::nullopt, default_course},
      {"class route not filled: the first route",
       [](json::object& d) { d["routes"].as_object()["route-blue"] = json::object{}; }, "Harbour Race 3",
       "cls-blue", default_course},
      {"no routes: an empty course",
       [](json::object& d) { d.erase("routes"); },
       "Harbour Race 3",
       "cls-blue",
       {}},
      {"routes not an object: an empty course",
       [](json::object& d) {
         d["routes"] = json::array{1, 2};
       },
       "Harbour Race 3",
       "cls-blue",
       {}},
      {"control points not an array: an empty course",
       [](json::object& d) {
         d["routes"].as_object()["route-blue"] = json::object{{"control_points", "mi-windward"}};
       },
       "Harbour Race 3",
       "cls-blue",
       {}},
      {"map items of other shapes are skipped",
       [](json::object& d) {
         auto& items = d["mapItems"].as_array();
         items.insert(items.begin(), json::value(7));
         items.push_back(json::object{{"uuid", "mi-odd"}, {"positionedItems", "none"}});
         d["routes"].as_object()["route-blue"] =
             json::object{{"control_points", json::array{"mi-odd", "mi-windward"}}};
       },
       "Harbour Race 3",
       "cls-blue",
       {WINDWARD}},
      {"empty raceName: the event name",
       [](json::object& d) { d["raceName"] = ""; },
       "Autumn Series",
       "cls-blue",
       {OFFSET, WINDWARD}},
      {"neither name: TracTrac Race",
       [](json::object& d) {
         d.erase("raceName");
         d["eventName"] = nullptr;
       },
       "TracTrac Race",
       "cls-blue",
       {OFFSET, WINDWARD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    RecordedForwarder fresh;
    ASSERT_TRUE(fresh->load_race(serve_fixture(c.change)));
    EXPECT_EQ(fresh.race().race_name(), c.race_name);
    EXPECT_EQ(fresh.race().selected_class_id(), c.selected);
    EXPECT_EQ(uuids_of(fresh.race().course_marks()), c.course);
  }
}

TEST_F(ForwarderLoadTest, FailedLoadLeavesTheEarlierRaceInPlace) {
  const std::string url = serve_fixture();
  server.route("/array.json", test::ok_body("[1, 2]"));
  server.route("/garbage.json", test::ok_body("{not json"));
  ASSERT_TRUE(s->load_race(url));
  s->set_selected_class("cls-alpha");
  ASSERT_EQ(s.sink->mark_number(START_2), 0);
  ASSERT_EQ(s.sink->mark_number(START_1), 1);
  const auto marks = s.race().marks();
  const auto classes = s.race().classes();
  const auto data = s.race().race_data();
  const auto course = uuids_of(s.race().course_marks());

  struct Case {
    const char* shows;
    std::string text;
    std::vector<std::string> message_starts;
  };
  const std::vector<Case> cases = {
      {"text without a document link",
       "see you at the race",
       {"Could not extract a race JSON URL from the provided URL."}},
      {"download answered 404",
       server.url("/missing.json"),
       {"Fetching race data…", "Failed to fetch race JSON: HTTP 404 Not Found fetching race JSON."}},
      {"top level is not an object",
       server.url("/array.json"),
       {"Fetching race data…", "Failed to fetch race JSON: The race document is not a JSON object."}},
      {"body is not JSON",
       server.url("/garbage.json"),
       {"Fetching race data…", "Failed to fetch race JSON: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    s.recorder.clear();

    EXPECT_FALSE(s->load_race(c.text));

    const auto messages = s.recorder.messages();
    ASSERT_EQ(messages.size(), c.message_starts.size());
    for (std::size_t i = 0; i < messages.size(); ++i)
      EXPECT_THAT(messages[i], StartsWith(c.message_starts[i]));
    EXPECT_EQ(s.recorder.changed_count(), 0);
    EXPECT_EQ(s.race().marks(), marks);
    EXPECT_EQ(s.race().classes(), classes);
    EXPECT_EQ(s.race().race_data(), data);
    EXPECT_EQ(s.race().race_json_url(), url);
    EXPECT_EQ(s.race().selected_class_id(), "cls-alpha");
    EXPECT_EQ(uuids_of(s.race().course_marks()), course);
    // Asked first, START_1 would get 0 again had the mark-id table been emptied.
    EXPECT_EQ(s.sink->mark_number(START_1), 1);
    EXPECT_EQ(s.sink->mark_number(START_2), 0);
  }
}

TEST_F(ForwarderLoadTest, ReloadKeepsAPickedClassAndStartsTheRestAfresh) {
  const std::string url = serve_fixture();
  ASSERT_TRUE(s->load_race(url));
  s->set_selected_class("cls-alpha");
  ASSERT_EQ(s.sink->mark_number(START_2), 0);
  ASSERT_EQ(s.sink->mark_number(START_1), 1);
  s->end_history_wait();  // no link: only the push's message
  ASSERT_TRUE(s->marks_history_loaded());
  const auto first_marks = s.race().marks();

  ASSERT_TRUE(s->load_race(url));

  EXPECT_EQ(s.race().selected_class_id(), "cls-alpha");
  EXPECT_THAT(uuids_of(s.race().course_marks()), ElementsAre(START_1, START_2, WINDWARD));
  EXPECT_NE(s.race().marks(), first_marks);
  EXPECT_FALSE(s->marks_history_loaded());
  EXPECT_EQ(s->course_change_count(), 0);
  EXPECT_EQ(s.sink->mark_number(START_1), 0);
}

// The feed tells marks apart by id alone, so of two with one id only the later can be kept; the
// load names both, a few at most, and counts the rest.
TEST_F(ForwarderLoadTest, MarksSharingAnIdAreNamedInTheLoadMessages) {
  for (const int extra : {1, 5}) {
    SCOPED_TRACE(extra);
    s.recorder.clear();
    const std::string url = serve_fixture([extra](json::object& d) {
      json::array& items = d["mapItems"].as_array();
      for (int i = 1; i <= extra; ++i) {
        items.push_back(json::object{
            {"uuid", "mi-copy-" + std::to_string(i)},
            {"name", "Copy " + std::to_string(i)},
            {"positionedItems", json::array{json::object{{"uuid", START_1}, {"lat", 61.0}, {"lon", 5.0}}}}});
      }
    });
    ASSERT_TRUE(s->load_race(url));
    const auto messages = s.recorder.messages();
    ASSERT_GE(messages.size(), 2u);
    std::vector<std::string> after_load(messages.begin() + 2, messages.end());
    std::vector<std::string> expected = {"Marks 'Start 1' and 'Copy 1' share the id '" + START_1 +
                                         "'; only 'Copy 1' is kept."};
    if (extra == 5) {
      expected.push_back("Marks 'Copy 1' and 'Copy 2' share the id '" + START_1 +
                         "'; only 'Copy 2' is kept.");
      expected.push_back("Marks 'Copy 2' and 'Copy 3' share the id '" + START_1 +
                         "'; only 'Copy 3' is kept.");
      expected.push_back("2 more marks share an id with an earlier one; only the later of each is kept.");
    }
    expected.push_back("Course: 1 control point not found: 'no-such-item'");
    EXPECT_EQ(after_load, expected);
    const auto kept = test::mark_of(s.race(), START_1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->display_name, "Copy " + std::to_string(extra));
    EXPECT_EQ(s.race().marks()->size(), 5u);
  }
}

// What is said of the course is said of the class that ends up selected, once.
TEST_F(ForwarderLoadTest, TheCourseIsJudgedForTheClassTheOpenSelects) {
  const std::string url = serve_fixture();
  std::promise<OpenResult> opened;
  OpenRequest request;
  request.link = url;
  request.class_id = "cls-alpha";  // its route resolves; the default class's does not
  request.go_live = false;
  request.push = false;
  s->open_race(request, [&](OpenResult result) { opened.set_value(result); });
  ASSERT_TRUE(opened.get_future().get().loaded);
  EXPECT_EQ(s.race().selected_class_id(), "cls-alpha");
  EXPECT_THAT(s.recorder.messages(), Not(Contains(StartsWith("Course: "))));

  s->choose_class("cls-blue");
  ASSERT_TRUE(s.recorder.wait_for("UDP not configured \u2013 open Settings to connect to Expedition."));
  EXPECT_THAT(s.recorder.messages(), Contains("Course: 1 control point not found: 'no-such-item'"));
}

// A huge race name costs the status line only its head; the race keeps the whole name.
TEST_F(ForwarderLoadTest, AHugeRaceNameIsCutInTheLoadMessageOnly) {
  const std::string huge(5'000'000, 'R');
  const std::string url = serve_fixture([&](json::object& d) { d["raceName"] = huge; });
  ASSERT_TRUE(s->load_race(url));
  EXPECT_EQ(s.recorder.messages().at(1),
            "Loaded: " + std::string(199, 'R') + "\u2026 — 5 marks (2 static, 2 need live feed), 2 boats");
  EXPECT_EQ(s.race().race_name(), huge);
}

TEST_F(ForwarderLoadTest, ArchivedRaceGetsTheHistoricalMessage) {
  const std::string url = serve_fixture([](json::object& d) {
    d["dataservers"] =
        json::array{"ws://live.example:8891", json::object{{"uri", "ws://historical.example:8891"}}};
  });

  ASSERT_TRUE(s->load_race(url));

  EXPECT_TRUE(s.race().is_historical());
  EXPECT_EQ(
      s.recorder.messages().at(1),
      "Loaded: Harbour Race 3 — 5 marks, 2 boats (historical race: 3 marks have positions; 2 dynamic marks "
      "need a live WebSocket feed which is no longer available for this archived event)");
}

TEST_F(ForwarderLoadTest, SelectingAClass) {
  // Before any load the id is kept and the change reported; there is no course to build.
  s->set_selected_class("cls-blue");
  EXPECT_EQ(s.race().selected_class_id(), "cls-blue");
  EXPECT_EQ(s.recorder.changed_count(), 1);
  EXPECT_TRUE(s.race().course_marks().empty());

  ASSERT_TRUE(s->load_race(serve_fixture()));
  EXPECT_THAT(uuids_of(s.race().course_marks()), ElementsAre(OFFSET, WINDWARD));
  s.recorder.clear();

  s->set_selected_class("cls-blue");  // already selected: nothing at all
  EXPECT_EQ(s.recorder.changed_count(), 0);

  s->set_selected_class(std::nullopt);
  EXPECT_EQ(s.recorder.changed_count(), 1);
  EXPECT_EQ(s.race().selected_class_id(), std::nullopt);
  EXPECT_THAT(uuids_of(s.race().course_marks()), ElementsAre(START_1, START_2, WINDWARD));
  EXPECT_THAT(s.race().course_control_points(), ElementsAre("mi-start", "mi-windward", "mi-start"));
}

TEST_F(ForwarderLoadTest, MarksListSortsByCodePointAndKeepsTableOrderForTies) {
  json::object document = test::race_fixture();
  auto item = [](const char* name, const char* uuid) {
    return json::object{{"uuid", std::string("mi-") + uuid},
                        {"name", name},
                        {"positionedItems", json::array{json::object{{"uuid", uuid}}}}};
  };
  document["mapItems"] =
      json::array{item("alpha", "p-1"), item("Buoy", "p-2"), item("Zulu", "p-3"), item("Buoy", "p-4")};
  serve("/sorted.json", document);

  ASSERT_TRUE(s->load_race(server.url("/sorted.json")));

  EXPECT_THAT(uuids_of(s.race().marks_list()), ElementsAre("p-2", "p-4", "p-3", "p-1"));
}

// A window's Load that does not bring a new race leaves the running one as it was: still loaded,
// still on the same feed connection, its moves still reaching Expedition.
class ReplacingALiveRace : public ::testing::Test {
 protected:
  static ForwarderTimings timings() {
    ForwarderTimings t = RecordedForwarder::fast_timings();
    t.document_timeout_s = 1.0;
    t.min_live_send_interval_s = 0.0;  // every move goes out at once
    t.history_wait = std::chrono::seconds(120);
    t.course_poll_interval = std::chrono::seconds(120);
    return t;
  }

  // Opens `link` as the window does (the running race stopped only once the new one is in) and
  // waits for the load's end; `while_loading` runs once the request has been made.
  OpenResult open_as_window(const std::string& link, const std::function<void()>& while_loading = {}) {
    OpenRequest request;
    request.link = link;
    request.class_id = "cls-alpha";
    request.stop_live_first = true;
    std::promise<bool> loaded;
    race.s->open_race(request, [&](OpenResult result) { loaded.set_value(result.loaded); });
    if (while_loading) while_loading();
    return OpenResult{loaded.get_future().get(), 0};
  }

  bool move_reaches_expedition() {
    lat_ += 0.001;
    const std::string frame = test::FrameBuilder().mark(WINDWARD, lat_, 5.3, ++ts_).take();
    return race.send(frame) && race.expedition.wait_for_bytes(test::mark_line(2, "TT Windward", lat_, 5.3));
  }

  test::LiveRace race{timings()};
  double lat_ = 60.3;
  std::uint64_t ts_ = 10'000;
};

TEST_F(ReplacingALiveRace, ALoadThatBringsNoRaceLeavesTheRunningOneLive) {
  TestHttpServer slow_server;
  test::ScriptedResponse stalled = test::ok_body(json::serialize(test::race_fixture()));
  stalled.bytes_before_stall = 10;
  stalled.stall = std::chrono::milliseconds(3000);  // longer than the download's 1 s wait for data
  slow_server.route("/stalled.json", stalled);
  json::object other = test::race_fixture();
  other["raceName"] = "Another Race";
  test::ScriptedResponse late = test::ok_body(json::serialize(other));
  late.bytes_before_stall = 10;
  late.stall = std::chrono::milliseconds(500);  // within the wait: this download would succeed
  slow_server.route("/late.json", late);

  race.open_link();
  ASSERT_TRUE(open_as_window(race.url()).loaded);
  ASSERT_TRUE(race.wait_subscribed());
  ASSERT_TRUE(race.send(test::FrameBuilder().end_stored_data(26).take()));
  // The open's push and the one the end of history releases, each ending with its summary.
  ASSERT_TRUE(test::wait_until([&] {
    const auto messages = race.s.recorder.messages();
    return std::count_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.rfind("Sent ", 0) == 0; }) == 2;
  }));
  ASSERT_TRUE(move_reaches_expedition());
  const auto marks = race.s.race().marks();

  struct Case {
    const char* shows;
    std::string link;
    bool cancel = false;
    std::vector<std::string> message_starts;
  };
  const std::string failed = "Failed to fetch race JSON: ";
  const std::vector<Case> cases = {
      {"a mistyped link",
       "see you at the race",
       false,
       {"Could not extract a race JSON URL from the provided URL."}},
      {"a missing document",
       race.server.url("/missing.json"),
       false,
       {"Fetching race data…", failed + "HTTP 404 Not Found fetching race JSON."}},
      {"a download that times out",
       slow_server.url("/stalled.json"),
       false,
       {"Fetching race data…", failed + "Timed out"}},
      {"a cancelled download",
       slow_server.url("/late.json"),
       true,
       {"Fetching race data…", "Load cancelled."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    race.s.recorder.clear();
    const std::size_t requests = slow_server.request_count();
    const OpenResult result = open_as_window(c.link, [&] {
      if (!c.cancel) return;
      ASSERT_TRUE(slow_server.wait_for_requests(requests + 1));
      race.s->cancel_load();
    });
    EXPECT_FALSE(result.loaded);
    race.s->sync();
    const auto messages = race.s.recorder.messages();
    ASSERT_EQ(messages.size(), c.message_starts.size()) << ::testing::PrintToString(messages);
    for (std::size_t i = 0; i < messages.size(); ++i)
      EXPECT_THAT(messages[i], StartsWith(c.message_starts[i]));
    EXPECT_TRUE(race.s->is_live());
    EXPECT_EQ(race.s->live_state(), LiveState::live);
    EXPECT_EQ(race.feed.accepted(), 1u) << "the same connection goes on";
    EXPECT_EQ(race.s.race().race_json_url(), race.url());
    EXPECT_EQ(race.s.race().marks(), marks);
    EXPECT_TRUE(move_reaches_expedition());
  }

  // The cancelled download's document, once it is in, is dropped.
  EXPECT_FALSE(test::wait_until([&] { return race.s.race().race_name() == "Another Race"; },
                                std::chrono::milliseconds(1500)));
  EXPECT_EQ(race.s.race().race_json_url(), race.url());

  // A load that brings a race stops the running one only then, and says so in that order.
  race.s.recorder.clear();
  ASSERT_TRUE(open_as_window(race.url()).loaded);
  const auto messages = race.s.recorder.messages();
  const auto stopped = std::find(messages.begin(), messages.end(), "Live updates stopped.");
  const auto fetching = std::find(messages.begin(), messages.end(), "Fetching race data…");
  const auto loaded = std::find_if(messages.begin(), messages.end(),
                                   [](const std::string& m) { return m.rfind("Loaded: ", 0) == 0; });
  ASSERT_NE(stopped, messages.end()) << ::testing::PrintToString(messages);
  EXPECT_LT(fetching, stopped);
  EXPECT_LT(stopped, loaded);
  EXPECT_NE(race.s.race().marks(), marks) << "the new race is in";
  ASSERT_TRUE(race.wait_subscribed(2)) << "on a feed of its own";
}

// A cancel with no load under way says nothing and changes nothing.
TEST_F(ForwarderLoadTest, CancelWithoutALoadDoesNothing) {
  ASSERT_TRUE(s->load_race(serve_fixture()));
  s.recorder.clear();
  s->cancel_load();
  s->sync();
  EXPECT_TRUE(s.recorder.messages().empty());
  EXPECT_EQ(s.race().race_json_url(), server.url("/race.json"));
}

}  // namespace
}  // namespace quaymark
