// The course change watch end to end: the forwarder polls the local document server while its feed
// runs, takes over a changed route and sends it to a real UDP listener as a numbered course.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::course_line;
using test::LiveRace;
using test::mark_line;
using test::OFFSET;
using test::wait_until;
using test::WINDWARD;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string NEW_1 = "5a000000-0000-4000-8000-0000000000a1";
const std::string NEW_2 = "5a000000-0000-4000-8000-0000000000a2";

ForwarderTimings poll_timings() {
  ForwarderTimings t = test::RecordedForwarder::fast_timings();
  t.history_wait = std::chrono::seconds(120);
  t.course_poll_interval = std::chrono::milliseconds(200);
  return t;
}

// A new gate map item (one end with a position, one without), a moved offset mark, and the Blue
// route through the gate and the offset mark.
void add_gate_and_reroute(json::object& d) {
  d["mapItems"].as_array().push_back(json::object{
      {"uuid", "mi-new"},
      {"name", "New"},
      {"positionedItems",
       json::array{json::object{{"uuid", NEW_1}, {"isStatic", true}, {"lat", 60.4}, {"lon", 5.4}},
                   json::object{{"uuid", NEW_2}, {"isStatic", false}}}}});
  for (auto& item : d["mapItems"].as_array()) {
    if (item.as_object()["uuid"] == "mi-offset") {
      item.as_object()["positionedItems"].as_array()[0].as_object()["lat"] = 61.0;
    }
  }
  d["routes"].as_object()["route-blue"] = json::object{{"control_points", json::array{"mi-new", OFFSET}}};
}

void set_blue_route(json::object& d, json::array control_points) {
  d["routes"].as_object()["route-blue"] = json::object{{"control_points", std::move(control_points)}};
}

// The Blue class is selected: its course is the offset mark (id 0 after the push) and Windward.
class ForwarderCourseTest : public ::testing::Test {
 protected:
  ForwarderCourseTest() : race(poll_timings()) {}

  void SetUp() override {
    ASSERT_TRUE(race.s->load_race(race.url()));
    ASSERT_EQ(race.s.race().selected_class_id(), "cls-blue");
    race.open_link();
    ASSERT_EQ(race.s->push_marks(), 1);
    race.drain();
    ASSERT_TRUE(race.s->start_live());
    ASSERT_TRUE(race.wait_subscribed());
  }
  // Waits until the watch has downloaded the document `n` more times.
  bool polls_pass(std::size_t n) {
    const std::size_t target = race.server.request_count() + n;
    return race.server.wait_for_requests(target);
  }

  LiveRace race;
};

TEST_F(ForwarderCourseTest, ChangesAreTakenOverAndSentAsNumberedCourses) {
  // Another class's route changing is no change of the selected course.
  race.change_document([](json::object& d) {
    d["routes"].as_object()["route-default"] = json::object{{"control_points", json::array{"mi-spare"}}};
  });
  ASSERT_TRUE(polls_pass(3));
  EXPECT_EQ(race.s->course_change_count(), 0);

  const auto offset_record = test::mark_of(race.s.race(), OFFSET);
  race.change_document(add_gate_and_reroute);
  ASSERT_TRUE(race.s.recorder.wait_for("Sent 2 course mark(s) for TTChange1."));

  EXPECT_TRUE(race.s.recorder.has("Course change detected → TTChange1"));
  EXPECT_THAT(race.drain(), ElementsAre(course_line("TTChange1"), mark_line(1, "TT New 1", 60.4, 5.4),
                                        mark_line(0, "TT Offset", 60.25, 5.05)));
  std::vector<std::string> table;
  for (const auto& [uuid, mark] : *race.s.race().marks()) table.push_back(uuid);
  ASSERT_EQ(table.size(), 7u);
  EXPECT_EQ(table[5], NEW_1);
  EXPECT_EQ(table[6], NEW_2);
  // A known mark keeps its record and position, whatever the new document says.
  EXPECT_EQ(test::mark_of(race.s.race(), OFFSET), offset_record);
  EXPECT_EQ(race.s.race().position_of(*offset_record).lat, 60.25);
  EXPECT_THAT(race.s.race().course_control_points(), ElementsAre("mi-new", OFFSET));
  EXPECT_EQ(race.s.race().course_marks().size(), 3u);
  EXPECT_EQ(race.s.race().selected_class_id(), "cls-blue");

  // The same control points in another order are a change too.
  race.change_document([](json::object& d) { set_blue_route(d, json::array{OFFSET, "mi-new"}); });
  ASSERT_TRUE(race.s.recorder.wait_for("Sent 2 course mark(s) for TTChange2."));
  EXPECT_THAT(race.drain(), ElementsAre(course_line("TTChange2"), mark_line(0, "TT Offset", 60.25, 5.05),
                                        mark_line(1, "TT New 1", 60.4, 5.4)));

  // Unchanged, and an empty route: nothing.
  ASSERT_TRUE(polls_pass(2));
  race.change_document([](json::object& d) { set_blue_route(d, json::array{}); });
  ASSERT_TRUE(polls_pass(3));
  EXPECT_EQ(race.s->course_change_count(), 2);
  EXPECT_THAT(race.drain(), IsEmpty());

  // A new load numbers the changes from 1 again.
  race.s->stop_live();
  ASSERT_TRUE(race.s->load_race(race.url()));
  EXPECT_EQ(race.s->course_change_count(), 0);
  ASSERT_TRUE(race.s->start_live());
  race.change_document([](json::object& d) { set_blue_route(d, json::array{WINDWARD}); });
  ASSERT_TRUE(race.s.recorder.wait_for("Sent 0 course mark(s) for TTChange1."));
  EXPECT_THAT(race.drain(), ElementsAre(course_line("TTChange1")));
}

TEST_F(ForwarderCourseTest, AFailedPollIsReportedAndTriedAgain) {
  race.set_failing(true);
  ASSERT_TRUE(wait_until([&] {
    return race.s.recorder.count_of(
               "Course poll failed: HTTP 500 Internal Server Error fetching race JSON.") >= 2;
  }));
  EXPECT_EQ(race.s->course_change_count(), 0);

  race.change_document(add_gate_and_reroute);
  race.set_failing(false);
  EXPECT_TRUE(race.s.recorder.wait_for("Sent 2 course mark(s) for TTChange1."));
}

TEST_F(ForwarderCourseTest, WithoutALinkOnlyTheChangeIsReported) {
  race.s.sink->set_link(nullptr);
  race.s.recorder.clear();

  race.change_document(add_gate_and_reroute);
  ASSERT_TRUE(wait_until([&] { return race.s.recorder.changed_count() > 0; }));

  EXPECT_THAT(race.s.recorder.messages(), ElementsAre("Course change detected → TTChange1"));
  EXPECT_EQ(race.s.race().course_marks().size(), 3u);
  EXPECT_THAT(race.drain(), IsEmpty());
}

TEST_F(ForwarderCourseTest, APollWhileTheFeedIsStoppedEndsTheChain) {
  race.s->stop_live();
  EXPECT_FALSE(race.s->course_poll_pending());
  const std::size_t requests = race.server.request_count();

  race.s->poll_course_now();

  EXPECT_EQ(race.server.request_count(), requests);
  EXPECT_FALSE(race.s->course_poll_pending());
}

TEST(ForwarderCourseRenewal, TimersKeepTheirScheduleAcrossSilentRenewals) {
  ForwarderTimings timings = poll_timings();
  timings.history_wait = std::chrono::milliseconds(1500);
  timings.course_poll_interval = std::chrono::milliseconds(1000);
  LiveRace race(timings);
  ASSERT_TRUE(race.s->load_race(race.url()));
  race.open_link();
  ASSERT_TRUE(race.s->start_live());
  const std::size_t load_requests = race.server.request_count();

  // The window's renewal: a silent stop and a start, far more often than either timer's delay.
  std::atomic<bool> renewing{true};
  std::thread renewal([&] {
    while (renewing.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      race.s->stop_live(true);
      race.s->start_live();
    }
  });
  const bool history_ended = race.s.recorder.wait_for("Sent 1 course mark(s) to Expedition via UDP.");
  const bool polled = race.server.wait_for_requests(load_requests + 2);
  renewing.store(false);
  renewal.join();

  EXPECT_TRUE(history_ended);
  EXPECT_TRUE(polled);
  EXPECT_EQ(race.s.recorder.count_of("Sent 1 course mark(s) to Expedition via UDP."), 1u);
  // A stop that is not silent cancels both.
  race.s->stop_live();
  EXPECT_FALSE(race.s->course_poll_pending());
  EXPECT_FALSE(race.s->marks_loaded_timer_pending());
}

TEST(ForwarderCourseReload, APollUnderWayWhenAnotherRaceLoadsIsDropped) {
  // The second and later downloads of the first race are held until the test lets them go, and
  // then bring a changed course.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> downloads{0};
    json::object first;
    json::object changed;
  } gate;
  ForwarderTimings timings = poll_timings();
  timings.course_poll_interval = std::chrono::seconds(120);  // the one poll is the test's own
  LiveRace race(timings);
  gate.first = test::race_fixture();
  gate.first["dataservers"] = json::array{json::value(race.feed.url("/feed"))};
  gate.changed = gate.first;
  add_gate_and_reroute(gate.changed);
  race.server.route("/race.json", [&gate](const test::RecordedRequest&) {
    if (++gate.downloads == 1) return test::ok_body(json::serialize(gate.first));
    std::unique_lock lock(gate.mutex);
    gate.cv.wait(lock, [&] { return gate.released; });
    return test::ok_body(json::serialize(gate.changed));
  });
  auto release = [&gate] {
    {
      std::lock_guard lock(gate.mutex);
      gate.released = true;
    }
    gate.cv.notify_all();
  };
  test::TestHttpServer second_server;
  json::object second = test::race_fixture();
  second["raceName"] = "Second Race";
  second_server.route("/second.json", test::ok_body(json::serialize(second)));

  ASSERT_TRUE(race.s->load_race(race.url()));
  race.open_link();
  ASSERT_TRUE(race.s->start_live());
  // What the poll timer does, on a thread of its own: it returns once the poll's result is handled.
  std::thread poller([&] { race.s->poll_course_now(); });
  if (!wait_until([&] { return gate.downloads.load() >= 2; })) {  // the poll is under way
    release();
    poller.join();
    FAIL() << "no poll";
  }
  race.s->stop_live();
  const bool loaded = race.s->load_race(second_server.url("/second.json"));
  release();
  poller.join();
  ASSERT_TRUE(loaded);

  EXPECT_EQ(race.s.race().race_name(), "Second Race");
  EXPECT_EQ(race.s.race().race_data()->at("raceName").as_string(), "Second Race");
  EXPECT_EQ(race.s.race().marks()->size(), 5u);
  EXPECT_THAT(race.s.race().course_control_points(), ElementsAre(OFFSET, "mi-windward", "no-such-item"));
  EXPECT_EQ(race.s->course_change_count(), 0);
  EXPECT_FALSE(race.s.recorder.has("Course change detected → TTChange1"));
  EXPECT_THAT(race.drain(), IsEmpty());
}

}  // namespace
}  // namespace quaymark
