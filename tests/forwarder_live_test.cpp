// Live positions end to end: frames written by a local WebSocket server reach the forwarder
// through the real feed, and what it sends arrives at a real UDP listener.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::course_line;
using test::FrameBuilder;
using test::LiveRace;
using test::mark_line;
using test::OFFSET;
using test::START_1;
using test::START_2;
using test::wait_until;
using test::WINDWARD;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string BOAT = "b0a70000-0000-4000-8000-000000000001";

ForwarderTimings live_timings() {
  ForwarderTimings t = test::RecordedForwarder::fast_timings();
  t.history_wait = std::chrono::seconds(120);          // only the feed ends the wait here
  t.course_poll_interval = std::chrono::seconds(120);  // no poll in these tests
  // Longer than the program's second, so that "within the limit" holds on a slow machine too.
  t.min_live_send_interval_s = 2.0;
  return t;
}

// The alpha class's course: Start 1, Start 2 (both with positions) and Windward (dynamic).
class ForwarderLiveTest : public ::testing::Test {
 protected:
  ForwarderLiveTest() : race(live_timings()) {}

  void SetUp() override {
    ASSERT_TRUE(race.s->load_race(race.url()));
    race.s->set_selected_class("cls-alpha");
    race.open_link();
    ASSERT_TRUE(race.s->start_live());
    ASSERT_TRUE(race.wait_subscribed());
  }

  std::optional<double> lat_of(const std::string& uuid) {
    return race.s.race().position_of(*test::mark_of(race.s.race(), uuid)).lat;
  }
  // The feed carries degrees as integers of 1e-7 degree.
  bool lat_is(const std::string& uuid, double expected) {
    auto lat = lat_of(uuid);
    return lat && std::abs(*lat - expected) < 1e-9;
  }
  // Frames are handled in order: once this marker position of the offset mark (outside the alpha
  // course) is in, and its change is reported, every frame sent before it has been handled. The
  // feed thread reports a change just after storing the position, so both are waited for; a caller
  // that counts changes starts with none of its own still on the way.
  void settle() {
    const int before = race.s.recorder.changed_count();
    marker_lat_ += 0.001;
    const double expected = marker_lat_;
    ASSERT_TRUE(race.send(FrameBuilder().mark(OFFSET, expected, 5.05, ++marker_ts_).take()));
    ASSERT_TRUE(
        wait_until([&] { return lat_is(OFFSET, expected) && race.s.recorder.changed_count() > before; }));
    race.s->sync();
  }
  void end_history() {
    ASSERT_TRUE(race.send(FrameBuilder().end_stored_data(26).take()));
    ASSERT_TRUE(race.s.recorder.wait_for("Sent 2 course mark(s) to Expedition via UDP."));
  }

  LiveRace race;
  double marker_lat_ = 60.25;
  std::uint64_t marker_ts_ = 5'000'000;
};

TEST_F(ForwarderLiveTest, HistoryPositionsAreHeldBackUntilTheEndOfHistoryReleasesOnePush) {
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.3, 5.3, 1000, 26).take()));
  ASSERT_TRUE(wait_until([&] { return lat_is(WINDWARD, 60.3); }));
  EXPECT_GE(race.s.recorder.changed_count(), 1);
  settle();
  EXPECT_THAT(race.drain(), IsEmpty());

  // Competitor history ends first, then the marks' own; later ends change nothing.
  ASSERT_TRUE(race.send(FrameBuilder().end_stored_data(18).take()));
  settle();
  EXPECT_FALSE(race.s->marks_history_loaded());
  ASSERT_TRUE(race.send(FrameBuilder().end_stored_data(26).end_stored_data(20).take()));
  ASSERT_TRUE(race.send(FrameBuilder().end_stored_data(26).take()));
  settle();

  EXPECT_TRUE(race.s->marks_history_loaded());
  ASSERT_TRUE(race.s.recorder.wait_for("Sent 3 course mark(s) to Expedition via UDP."));
  EXPECT_THAT(race.drain(),
              ElementsAre(course_line("TT"), mark_line(0, "TT Start 1", 60.2, 5.1),
                          mark_line(1, "TT Start 2", 60.2, 5.2), mark_line(2, "TT Windward", 60.3, 5.3)));
  EXPECT_EQ(race.s.recorder.count_of("Sent 3 course mark(s) to Expedition via UDP."), 1u);
}

TEST_F(ForwarderLiveTest, AMoveHeldBackBySendLimitGoesOutOnceTheLimitAllowsWithoutAnotherReport) {
  end_history();
  race.drain();  // the history push: Windward has no position yet, so only the gate

  // Never sent: its first position goes out at once.
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.3, 5.3, 1000).take()));
  ASSERT_TRUE(race.expedition.wait_for_bytes(mark_line(2, "TT Windward", 60.3, 5.3)));

  // Two moves in one frame, well within the limit after that send: stored, not sent yet.
  ASSERT_TRUE(
      race.send(FrameBuilder().mark(WINDWARD, 60.31, 5.3, 2000).mark(WINDWARD, 60.32, 5.3, 3000).take()));
  settle();
  EXPECT_THAT(race.drain(), ElementsAre(mark_line(2, "TT Windward", 60.3, 5.3)));
  EXPECT_TRUE(lat_is(WINDWARD, 60.32));

  // The tracker then goes quiet: the latest position still goes out, once, when the limit allows.
  ASSERT_TRUE(race.expedition.wait_for_bytes(mark_line(2, "TT Windward", 60.32, 5.3)));
  const auto trailing_send = std::chrono::steady_clock::now();
  settle();
  EXPECT_THAT(race.drain(), ElementsAre(mark_line(2, "TT Windward", 60.32, 5.3)));

  // A later report of that same position is not sent again: the mark did not move since.
  ASSERT_TRUE(wait_until(
      [&] { return std::chrono::steady_clock::now() - trailing_send > std::chrono::milliseconds(2300); },
      std::chrono::seconds(5)));
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.32, 5.3, 4000).take()));
  settle();
  EXPECT_THAT(race.drain(), IsEmpty());

  // Within the threshold of what was last sent: not a move, however long ago the send was.
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.320005, 5.300005, 5000).take()));
  settle();
  EXPECT_THAT(race.drain(), IsEmpty());
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.32002, 5.300005, 6000).take()));
  ASSERT_TRUE(race.expedition.wait_for_bytes(mark_line(2, "TT Windward", 60.32002, 5.300005)));

  auto windward = test::mark_of(race.s.race(), WINDWARD);
  ASSERT_TRUE(wait_until([&] { return lat_is(WINDWARD, 60.32002); }));
  EXPECT_EQ(race.s->tracked_mark(WINDWARD)->last_ts_ms, 6000u);
}

TEST_F(ForwarderLiveTest, ATrailingSendOfTheEarlierRaceNeverReachesTheNextOne) {
  end_history();
  race.drain();
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.3, 5.3, 1000).take()));
  ASSERT_TRUE(race.expedition.wait_for_bytes(mark_line(2, "TT Windward", 60.3, 5.3)));
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.31, 5.3, 2000).take()));
  settle();
  race.drain();

  // A new load replaces the race before the held-back move is due.
  race.s->stop_live();
  ASSERT_TRUE(race.s->load_race(race.url()));
  const auto loaded = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      wait_until([&] { return std::chrono::steady_clock::now() - loaded > std::chrono::milliseconds(2500); },
                 std::chrono::seconds(5)));
  race.s->sync();
  EXPECT_THAT(race.drain(), IsEmpty());
}

TEST_F(ForwarderLiveTest, StaleForeignAndOffCoursePositions) {
  end_history();
  race.drain();
  const int before_move = race.s.recorder.changed_count();
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.3, 5.3, 1000).take()));
  ASSERT_TRUE(race.expedition.wait_for_bytes(mark_line(2, "TT Windward", 60.3, 5.3)));
  // The move is sent before its change is reported: wait for the report too, so none is pending.
  ASSERT_TRUE(wait_until([&] { return race.s.recorder.changed_count() > before_move; }));
  race.drain();
  settle();
  const int changed = race.s.recorder.changed_count();

  // Same and earlier timestamps are stale; a competitor's id is no mark. None of them counts.
  ASSERT_TRUE(race.send(FrameBuilder()
                            .mark(WINDWARD, 61.0, 6.0, 1000)
                            .mark(WINDWARD, 61.0, 6.0, 999)
                            .competitor(TT_COMPETITOR_POS_RAW, BOAT, 61.0, 6.0, 2000)
                            .take()));
  settle();
  EXPECT_TRUE(lat_is(WINDWARD, 60.3));
  EXPECT_EQ(race.s.recorder.changed_count(), changed + 1);  // the marker only

  // The offset mark is followed but, being outside the course, never sent from here.
  EXPECT_TRUE(lat_is(OFFSET, marker_lat_));
  EXPECT_THAT(race.drain(), IsEmpty());

  // A position without a timestamp is never stale and keeps the last one.
  race.s->report_position(WINDWARD, 60.4, 5.3, std::nullopt);
  auto windward = test::mark_of(race.s.race(), WINDWARD);
  EXPECT_EQ(race.s.race().position_of(*windward).lat, 60.4);
  EXPECT_EQ(race.s->tracked_mark(WINDWARD)->last_ts_ms, 1000u);
}

TEST_F(ForwarderLiveTest, APushedMarkReportedWhereItWasSentHasNotMoved) {
  end_history();
  race.drain();

  ASSERT_TRUE(
      race.send(FrameBuilder().mark(START_1, 60.2, 5.1, 1000).mark(START_2, 60.200005, 5.2, 1000).take()));
  settle();
  EXPECT_THAT(race.drain(), IsEmpty());

  ASSERT_TRUE(race.send(FrameBuilder().mark(START_2, 60.20002, 5.2, 2000).take()));
  ASSERT_TRUE(race.expedition.wait_for_bytes(mark_line(1, "TT Start 2", 60.20002, 5.2)));
}

TEST_F(ForwarderLiveTest, WithoutALinkPositionsAreFollowedAndNothingIsSent) {
  end_history();
  race.drain();
  race.s.sink->set_link(nullptr);

  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.3, 5.3, 1000).take()));
  ASSERT_TRUE(wait_until([&] { return lat_is(WINDWARD, 60.3); }));
  EXPECT_THAT(race.drain(), IsEmpty());

  // Never sent, so its next position goes out as soon as there is a link.
  race.s.sink->set_link(race.link);
  ASSERT_TRUE(race.send(FrameBuilder().mark(WINDWARD, 60.3, 5.3, 2000).take()));
  ASSERT_TRUE(race.expedition.wait_for_bytes(mark_line(2, "TT Windward", 60.3, 5.3)));
}

// A route that names nothing has an empty course, not every mark: live moves are followed, and
// none of them is sent.
TEST(ForwarderLiveUnresolvedCourse, MovesOfARaceWhoseRouteNamesNothingAreFollowedNotSent) {
  LiveRace race(live_timings());
  race.change_document([](json::object& d) {
    d["routes"] = json::object{{"route-blue", json::object{{"control_points", json::array{"gone"}}}}};
  });
  ASSERT_TRUE(race.s->load_race(race.url()));
  ASSERT_TRUE(race.s.recorder.has("Course: no control point found; the course is empty."));
  race.open_link();
  ASSERT_TRUE(race.s->start_live());
  ASSERT_TRUE(race.wait_subscribed());
  ASSERT_TRUE(race.send(FrameBuilder().end_stored_data(26).take()));
  ASSERT_TRUE(race.s.recorder.wait_for("Sent 0 course mark(s) to Expedition via UDP."));

  race.s->report_position(WINDWARD, 60.3, 5.3, 1000);
  race.s->report_position(START_1, 60.21, 5.1, 1000);
  race.s->sync();
  EXPECT_EQ(race.s.race().position_of(*test::mark_of(race.s.race(), WINDWARD)).lat, 60.3);
  EXPECT_THAT(race.drain(), IsEmpty());
}

class ForwarderLiveControlTest : public ::testing::Test {
 protected:
  test::RecordedForwarder s{live_timings()};
};

TEST_F(ForwarderLiveControlTest, StartRefusesWithoutARaceOrServers) {
  EXPECT_FALSE(s->start_live());
  EXPECT_THAT(s.recorder.messages(), ElementsAre("No race loaded."));

  test::TestHttpServer server;
  json::object document = test::race_fixture();
  server.route("/race.json", test::ok_body(json::serialize(document)));
  ASSERT_TRUE(s->load_race(server.url("/race.json")));
  s.recorder.clear();
  EXPECT_FALSE(s->start_live());
  EXPECT_THAT(s.recorder.messages(), ElementsAre("No WebSocket data servers found in race data."));
  EXPECT_FALSE(s->is_live());
  EXPECT_FALSE(s->marks_loaded_timer_pending());
}

TEST_F(ForwarderLiveControlTest, StopWithoutAFeedCancelsAndReports) {
  s->stop_live();
  EXPECT_THAT(s.recorder.messages(), ElementsAre("Live updates stopped."));
  s.recorder.clear();
  s->stop_live(true);
  EXPECT_THAT(s.recorder.messages(), IsEmpty());
}

TEST(ForwarderLiveArchived, AnArchivedRaceWarnsStartsTheFeedAndSchedulesNoPoll) {
  LiveRace race(live_timings());
  race.change_document([&](json::object& d) {
    d["dataservers"].as_array().push_back(json::value("ws://archive.example:8891"));
  });
  ASSERT_TRUE(race.s->load_race(race.url()));
  ASSERT_TRUE(race.s.race().is_historical());
  race.s.recorder.clear();

  ASSERT_TRUE(race.s->start_live());

  EXPECT_EQ(race.s.recorder.messages().front(),
            "Warning: this appears to be a historical/archived race. The live WebSocket feed is no longer "
            "available. "
            "Only marks with baked-in static positions can be used.");
  EXPECT_TRUE(race.wait_subscribed());
  EXPECT_TRUE(race.s->is_live());
  EXPECT_TRUE(race.s->marks_loaded_timer_pending());
  EXPECT_FALSE(race.s->course_poll_pending());

  race.s->stop_live();
  EXPECT_FALSE(race.s->is_live());
  EXPECT_FALSE(race.s->marks_loaded_timer_pending());
  EXPECT_EQ(race.s.recorder.messages().back(), "Live updates stopped.");
}

TEST(ForwarderLiveRestart, AStartWhileAFeedIsSetReplacesIt) {
  LiveRace race(live_timings());
  ASSERT_TRUE(race.s->load_race(race.url()));
  ASSERT_TRUE(race.s->start_live());
  ASSERT_TRUE(race.wait_subscribed(1));

  ASSERT_TRUE(race.s->start_live());  // no stop in between
  ASSERT_TRUE(race.wait_subscribed(2));

  // The first connection was ended by the forwarder, the second is the one held.
  EXPECT_TRUE(wait_until([&] { return race.feed.connections().at(0).ended; }));
  EXPECT_FALSE(race.feed.connections().at(1).ended);
  EXPECT_EQ(race.feed.connections().size(), 2u);
  race.s->stop_live();
  EXPECT_TRUE(wait_until([&] { return race.feed.connections().at(1).ended; }));
}

// The window renews its feed often; a first server that takes the connection but never answers
// the upgrade must not keep the feed from the second, which works.
TEST(ForwarderLiveRenewal, RenewalsLetTheFeedFailOverAndThenKeepToTheServerThatWorks) {
  ForwarderTimings timings = live_timings();
  timings.feed.open_timeout = std::chrono::seconds(1);
  LiveRace race(timings);
  race.s.forwarder = std::make_unique<Forwarder>(
      race.s.recorder.events(), std::vector<std::shared_ptr<MarkSink>>{race.s.sink}, timings,
      ForwarderPolicy{std::chrono::milliseconds(300), false, {}, {}});
  test::WsTestServer dead;
  dead.set_default_script({test::Upgrade::never_answer, {}, test::After::stay_open});
  race.change_document([&](json::object& d) {
    d["dataservers"] = json::array{json::value(dead.url("/feed")), json::value(race.feed.url("/feed"))};
  });
  ASSERT_TRUE(race.s->load_race(race.url()));
  race.s->set_selected_class("cls-alpha");
  race.open_link();
  race.s->forward(true);

  // The first attempt at the dead server runs out; no renewal cuts it short or starts it again.
  ASSERT_TRUE(race.wait_subscribed());
  EXPECT_EQ(dead.accepted(), 1u);

  // The feed's history ends, then a mark moves: it reaches Expedition. A renewal may end the
  // connection a frame went out on, so each is sent again until it has been handled.
  std::uint64_t ts = 1000;
  ASSERT_TRUE(wait_until(
      [&] {
        race.send(FrameBuilder().end_stored_data(26).take());
        return wait_until([&] { return race.s->marks_history_loaded(); }, std::chrono::milliseconds(200));
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(wait_until(
      [&] {
        race.send(FrameBuilder().mark(WINDWARD, 60.3, 5.3, ++ts).take());
        return race.expedition.wait_for_bytes(mark_line(2, "TT Windward", 60.3, 5.3),
                                              std::chrono::milliseconds(200));
      },
      std::chrono::seconds(20)));

  // Several renewals later every new connection has gone straight to the working server.
  const std::size_t renewed = race.feed.accepted() + 4;
  ASSERT_TRUE(wait_until([&] { return race.feed.accepted() >= renewed; }, std::chrono::seconds(20)));
  EXPECT_EQ(dead.accepted(), 1u);
  ASSERT_TRUE(race.wait_subscribed(renewed));
  EXPECT_EQ(dead.accepted(), 1u);
  race.s->stop_race_feed();
}

}  // namespace
}  // namespace quaymark

namespace quaymark {
namespace {

// A feed that cannot reach its server says so as a problem, which the window shows as a failure;
// its progress ("Connecting to …") stays an ordinary status.
TEST(ForwarderFeedStatus, AFailedAddressIsReportedAsAProblem) {
  test::TestHttpServer server;
  auto document = test::race_fixture();
  document["dataservers"] = boost::json::array{boost::json::value(test::WsTestServer::refused_url())};
  server.route("/race.json", test::ok_body(boost::json::serialize(document)));
  std::mutex mutex;
  std::vector<std::string> statuses;
  std::vector<std::string> problems;
  ForwarderEvents events;
  events.on_status = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    statuses.push_back(text);
  };
  events.on_problem = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    problems.push_back(text);
  };
  ForwarderTimings timings = test::RecordedForwarder::fast_timings();
  timings.feed.retry_pause = std::chrono::seconds(60);
  Forwarder forwarder(events, {}, timings);
  ASSERT_TRUE(forwarder.load_race(server.url("/race.json")));
  ASSERT_TRUE(forwarder.start_live());
  const auto starts = [](const std::vector<std::string>& texts, const std::string& head) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.rfind(head, 0) == 0; });
  };
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(mutex);
    return starts(problems, "Failed ");
  }));
  forwarder.stop_live(true);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(starts(statuses, "Connecting to "));
  EXPECT_FALSE(starts(statuses, "Failed "));
}

}  // namespace
}  // namespace quaymark
