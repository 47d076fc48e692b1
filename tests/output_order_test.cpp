// What every device is left with when live moves and pushes meet: the route goes out in the
// course's order, and a device's last write for a mark is the mark's latest position.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "forwarder_test_support.hpp"
#include "outputs/nmea/nmea_sentences.hpp"
#include "outputs/signalk/signalk_json.hpp"
#include "outputs_test_support.hpp"

namespace quaymark {
namespace {

using test::OFFSET;
using test::START_1;
using test::START_2;
using test::WINDWARD;

const std::vector<std::string> ALL_MARKS = {START_1, START_2, WINDWARD, OFFSET, test::SPARE};

// A race with every output, its document served locally, its feed reports handed in by the test.
struct RaceWithAllOutputs {
  explicit RaceWithAllOutputs(ForwarderTimings timings)
      : outputs(server.url("/race.json"), ALL_MARKS, {"TT", "TTChange1"}),
        forwarder(recorder.events(), outputs.sinks(), std::move(timings)) {
    server.route("/race.json", test::ok_body(boost::json::serialize(test::race_fixture())));
    EXPECT_TRUE(forwarder.load_race(server.url("/race.json")));
    forwarder.set_selected_class("cls-alpha");  // course: the start line, windward, the start line
  }

  test::TestHttpServer server;
  test::AllOutputs outputs;
  test::Recorder recorder;
  Forwarder forwarder;
};

ForwarderTimings timings_with(std::chrono::milliseconds pace, double send_limit_s) {
  ForwarderTimings t = test::RecordedForwarder::fast_timings();
  t.pace = pace;
  t.min_live_send_interval_s = send_limit_s;
  return t;
}

// The mark ids of a route as each output wrote it, in its order.
struct RouteOutput {
  const char* name;
  std::function<std::vector<std::string>(const test::AllOutputs&, const std::string& race_key)> route;
};

std::vector<std::string> nmea_route(const test::AllOutputs& outputs, const std::string&) {
  // The fixture's waypoint names are their marks' display names, upper case, without blanks.
  const std::map<std::string, std::string> ids = {{"START1", START_1}, {"START2", START_2}};
  for (const auto& line : outputs.nmea_lines()) {
    if (line.rfind("$GPRTE,", 0) != 0) continue;
    std::vector<std::string> fields;
    std::string field;
    for (char c : line.substr(0, line.find('*'))) {
      if (c == ',') {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    fields.push_back(field);
    std::vector<std::string> route;
    for (std::size_t i = 5; i < fields.size(); ++i)
      route.push_back(ids.count(fields[i]) ? ids.at(fields[i]) : fields[i]);
    return route;
  }
  return {};
}

std::vector<std::string> signalk_route(const test::AllOutputs& outputs, const std::string& race_key) {
  std::map<std::string, std::string> ids;
  for (const auto& id : ALL_MARKS) ids["/resources/waypoints/" + signalk::waypoint_id(race_key, id)] = id;
  for (const auto& write : outputs.signalk_writes()) {
    if (write.rfind("PUT routes/", 0) != 0) continue;
    const auto body = boost::json::parse(write.substr(write.find(' ', 4) + 1));
    std::vector<std::string> route;
    for (const auto& point : body.at("feature").at("properties").at("coordinatesMeta").as_array())
      route.push_back(ids[std::string(point.at("href").as_string())]);
    return route;
  }
  return {};
}

class RouteOrder : public ::testing::TestWithParam<RouteOutput> {};

// The push runs 400 ms a mark, so a live move of the first mark comes while it runs. The route
// follows the course (the start line, the windward mark without a position, the start line as the
// finish), never the order in which the marks last went out.
TEST_P(RouteOrder, ALiveMoveDuringThePushLeavesTheRouteInCourseOrder) {
  RaceWithAllOutputs race(timings_with(std::chrono::milliseconds(400), 1.0));
  race.forwarder.end_history_wait();  // the push starts; live moves now go out
  const std::string start_2 = test::mark_line(1, "TT Start 2", 60.2, 5.2);
  ASSERT_TRUE(race.outputs.expedition.wait_for_bytes(start_2));
  race.forwarder.report_position(START_1, 60.21, 5.1, 5000);
  ASSERT_TRUE(test::wait_until(
      [&] { return !GetParam().route(race.outputs, race.server.url("/race.json")).empty(); }));
  EXPECT_THAT(GetParam().route(race.outputs, race.server.url("/race.json")),
              ::testing::ElementsAre(START_1, START_2, START_1, START_2));
}

INSTANTIATE_TEST_SUITE_P(EveryRouteOutput, RouteOrder,
                         ::testing::Values(RouteOutput{"nmea", nmea_route},
                                           RouteOutput{"signalk", signalk_route}),
                         [](const auto& row) { return std::string(row.param.name); });

// What each output wrote last for a mark, as a sentence or body to compare.
struct LastWrite {
  std::string expedition;
  std::string nmea;
  std::string signalk;
};

LastWrite last_writes(const test::AllOutputs& outputs, const std::string& race_key, const std::string& id,
                      const std::string& expedition_prefix, const std::string& nmea_name) {
  LastWrite last;
  for (const auto& line : outputs.expedition_lines())
    if (line.rfind(expedition_prefix, 0) == 0) last.expedition = line;
  for (const auto& line : outputs.nmea_lines())
    if (line.find("," + nmea_name + "*") != std::string::npos) last.nmea = line;
  const std::string put = "PUT waypoints/" + signalk::waypoint_id(race_key, id) + " ";
  for (const auto& write : outputs.signalk_writes())
    if (write.rfind(put, 0) == 0) last.signalk = write.substr(put.size());
  return last;
}

// A move, a second one held back by the send limit, and a third that comes just as the held-back
// one's trailing send fires: whatever the timing, each device ends on the third.
TEST(OlderPosition, AReportAtTheTrailingSendsMomentLeavesEveryDeviceOnTheLatestPosition) {
  constexpr double LIMIT_S = 0.03;
  RaceWithAllOutputs race(timings_with(std::chrono::milliseconds(1), LIMIT_S));
  race.forwarder.end_history_wait();
  const std::string key = race.server.url("/race.json");
  ASSERT_TRUE(race.outputs.expedition.wait_for_bytes(test::mark_line(1, "TT Start 2", 60.2, 5.2)));

  struct Tracked {
    std::string id;
    std::string expedition_prefix;
    std::string nmea_name;
    std::string display;
  };
  const std::vector<Tracked> marks = {{START_1, "#M,0,", "START1", "Start 1"},
                                      {START_2, "#M,1,", "START2", "Start 2"}};
  std::uint64_t stamp = 10'000;
  constexpr int BURSTS = 60;
  int mismatches = 0;
  for (int burst = 0; burst < BURSTS && mismatches == 0; ++burst) {
    const double base = 60.0 + burst * 0.01;
    // The third report is aimed at the trailing send's moment, a little earlier or later each time.
    const auto third_at =
        std::chrono::microseconds(static_cast<int>(LIMIT_S * 1e6) - 1500 + (burst % 7) * 500);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t m = 0; m < marks.size(); ++m)
      race.forwarder.report_position(marks[m].id, base, 5.0 + m, ++stamp);
    for (std::size_t m = 0; m < marks.size(); ++m)
      race.forwarder.report_position(marks[m].id, base + 0.001, 5.0 + m, ++stamp);
    std::this_thread::sleep_until(start + third_at);
    for (std::size_t m = 0; m < marks.size(); ++m)
      race.forwarder.report_position(marks[m].id, base + 0.002, 5.0 + m, ++stamp);

    // The quiet after the burst: longer than the limit, so anything still due has gone out.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * static_cast<int>(LIMIT_S * 1000)));
    race.forwarder.sync();
    race.outputs.expedition_link->send_heartbeat();
    ASSERT_TRUE(race.outputs.expedition.wait_for_bytes(test::EXPEDITION_HEARTBEAT));
    ASSERT_TRUE(race.outputs.signalk_idle());
    for (std::size_t m = 0; m < marks.size(); ++m) {
      const double lat = base + 0.002;
      const double lon = 5.0 + m;
      const std::string name = "TT " + marks[m].display;
      const std::string expedition = ExpeditionUDP::mark_sentence(m, name, lat, lon) + "\r\n";
      const std::string nmea = *nmea::waypoint_sentence({}, lat, lon, marks[m].nmea_name);
      const std::string signalk = signalk::waypoint_body(marks[m].display, lat, lon);
      // NMEA datagrams carry no marker of the last one: give them a moment to arrive.
      static_cast<void>(test::wait_until(
          [&] {
            return last_writes(race.outputs, key, marks[m].id, marks[m].expedition_prefix, marks[m].nmea_name)
                       .nmea == nmea;
          },
          std::chrono::milliseconds(500)));
      const LastWrite got =
          last_writes(race.outputs, key, marks[m].id, marks[m].expedition_prefix, marks[m].nmea_name);
      EXPECT_EQ(got.expedition, expedition) << "burst " << burst << ", " << marks[m].display;
      EXPECT_EQ(got.nmea, nmea) << "burst " << burst << ", " << marks[m].display;
      EXPECT_EQ(got.signalk, signalk) << "burst " << burst << ", " << marks[m].display;
      mismatches += (got.expedition != expedition) + (got.nmea != nmea) + (got.signalk != signalk);
    }
  }
}

}  // namespace
}  // namespace quaymark

namespace quaymark {
namespace {

// An output that keeps the courses it is told, to see the course as the forwarder hands it over.
class CourseKeeper : public MarkSink {
 public:
  bool available() const override { return true; }
  std::string unavailable_text() const override { return {}; }
  void race_loaded(std::string_view) override {}
  SinkError begin_course(const SinkCourse&, bool) override { return std::nullopt; }
  SinkError send_mark(const SinkMark&) override { return std::nullopt; }
  SinkError end_course(const SinkCourse& course) override {
    std::lock_guard lock(mutex_);
    ended_.push_back(course);
    return std::nullopt;
  }
  std::string summary_text(int, PushKind, std::string_view) const override { return {}; }
  void heartbeat() override {}
  std::vector<SinkCourse> ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SinkCourse> ended_;
};

// The course comes with its control points: the start line's two ends share one, and the line
// rounded again as the finish is a control point of its own (the windward mark between them has
// no position, so it is left out, its place kept).
TEST(CourseHandedOver, TheRouteSaysWhichMarksAreOneControlPoint) {
  test::TestHttpServer server;
  server.route("/race.json", test::ok_body(boost::json::serialize(test::race_fixture())));
  auto keeper = std::make_shared<CourseKeeper>();
  Forwarder forwarder({}, {keeper}, test::RecordedForwarder::fast_timings());
  ASSERT_TRUE(forwarder.load_race(server.url("/race.json"), std::string("cls-alpha")));
  forwarder.push_marks();
  const auto ended = keeper->ended();
  ASSERT_EQ(ended.size(), 1u);
  const SinkCourse& course = ended.front();
  std::vector<std::string> ids;
  for (const auto& mark : course.route) ids.push_back(mark.mark_id);
  EXPECT_EQ(ids, (std::vector<std::string>{START_1, START_2, START_1, START_2}));
  EXPECT_EQ(course.rounding, (std::vector<std::size_t>{0, 0, 2, 2}));
  EXPECT_EQ(course.two_ends_at(0), true);
  EXPECT_EQ(course.two_ends_at(1), false);
  EXPECT_EQ(course.two_ends_at(2), true);
}

}  // namespace
}  // namespace quaymark
