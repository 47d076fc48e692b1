// The Signal K course against a real Signal K server that knows where its vessel is: the route
// follows its moved marks and has its length, the course becomes the active route (and is
// activated again as its marks move, or anew after a change), the start and finish lines are
// the waypoints racing displays read, and each change raises a notification that is cleared.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "geo/geometry.hpp"
#include "outputs/signalk/signalk_http.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_lines.hpp"
#include "outputs/signalk/signalk_sink.hpp"
#include "signalk_test_server.hpp"
#include "signalk_writer_log.hpp"
#include "support/network_guard.hpp"
#include "support/wait.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

// A windward-leeward course sailed north: a start line of a committee boat to the east and a pin
// to the west, the windward mark a mile up, and a finish line below the start, sailed south
// into it: its boat to the west.
const SinkMark BOAT{"m-boat", "Committee", 54.3000, 10.1030};
const SinkMark PIN{"m-pin", "Pin", 54.3000, 10.1000};
const SinkMark WINDWARD{"m-w1", "W1", 54.3160, 10.1015};
const SinkMark FINISH_BOAT{"m-fboat", "Finish boat", 54.2980, 10.1000};
const SinkMark FINISH_PIN{"m-fpin", "Finish pin", 54.2980, 10.1030};

TEST(SignalkLines, FindTheLinesAndTheirEndsByTheRouteAndItsGeometry) {
  struct Case {
    const char* what;
    std::vector<SinkMark> route;
    std::optional<std::pair<std::string, std::string>> start;   // boat, pin
    std::optional<std::pair<std::string, std::string>> finish;  // boat, pin
    std::vector<std::size_t> rounding = {};                     // as the forwarder tells it
  };
  const std::vector<Case> cases = {
      {"boat to starboard going north, whichever comes first",
       {PIN, BOAT, WINDWARD, FINISH_BOAT, FINISH_PIN},
       std::pair{BOAT.mark_id, PIN.mark_id},
       std::pair{FINISH_BOAT.mark_id, FINISH_PIN.mark_id}},
      {"the same course listed the other way round",
       {BOAT, PIN, WINDWARD, FINISH_PIN, FINISH_BOAT},
       std::pair{BOAT.mark_id, PIN.mark_id},
       std::pair{FINISH_BOAT.mark_id, FINISH_PIN.mark_id}},
      {"sailed south, the ends swap sides",
       {BOAT, PIN, {"m-south", "S1", 54.2840, 10.1015}},
       std::pair{PIN.mark_id, BOAT.mark_id},
       std::nullopt},
      {"a single start mark before a long leg is no line", {BOAT, WINDWARD, PIN}, std::nullopt, std::nullopt},
      {"a line and its laps: start and finish on the same line",
       {BOAT, PIN, BOAT, PIN},
       std::pair{BOAT.mark_id, PIN.mark_id},
       std::pair{BOAT.mark_id, PIN.mark_id}},
      {"two marks only: a start line, no finish",
       {BOAT, PIN},
       std::pair{BOAT.mark_id, PIN.mark_id},
       std::nullopt},
      {"one mark rounded twice is no start line; the last two marks, with no other, are the finish",
       {WINDWARD, WINDWARD, BOAT},
       std::nullopt,
       std::pair{WINDWARD.mark_id, BOAT.mark_id}},
      {"nothing", {}, std::nullopt, std::nullopt},
      // Where the course says which marks make one control point, that decides, not the distance.
      {"a start mark, then a gate: the gate is no start line; sailed south into, it is the finish",
       {WINDWARD, BOAT, PIN},
       std::nullopt,
       std::pair{PIN.mark_id, BOAT.mark_id},
       {0, 1, 1}},
      {"a start line as wide as its first leg is still a line",
       {BOAT, PIN, {"m-near", "Near", 54.3020, 10.1015}},
       std::pair{BOAT.mark_id, PIN.mark_id},
       std::nullopt,
       {0, 0, 1}},
      {"two single marks are no line, however close",
       {BOAT, {"m-close", "Close", 54.3000, 10.1031}, WINDWARD},
       std::nullopt,
       std::nullopt,
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ends = [](const std::optional<signalk::LineEnds>& line) {
      return line ? std::optional(std::pair{line->boat.mark_id, line->pin.mark_id}) : std::nullopt;
    };
    EXPECT_EQ(ends(signalk::start_line(c.route, c.rounding)), c.start);
    EXPECT_EQ(ends(signalk::finish_line(c.route, c.rounding)), c.finish);
  }
}

class SignalkCourse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::loopback_only_network()) return;
    server_ = new test::SignalkTestServer(test::SignalkTestServer::Security::off,
                                          test::SignalkTestServer::VesselAt{54.29, 10.10});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs a loopback-only network namespace (unshare --net)";
    if (!server_->error().empty()) GTEST_FAIL() << server_->error();
    // Notifications held for no time: the next heartbeat clears them.
    sink_ = std::make_unique<SignalkSink>(signalk::WriterOptions{server_->base(), "", ""}, log_.callbacks(),
                                          std::chrono::milliseconds(0));
    race_ =
        std::string("https://race.test/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    sink_->race_loaded(race_);
    // The course the server steers by is the vessel's, one for all tests: each starts with none.
    call("DELETE", "/signalk/v2/api/vessels/self/navigation/course");
  }

  signalk::HttpAnswer call(const std::string& method, const std::string& path, const std::string& body = {}) {
    return signalk::exchange({method, server_->url(path), body, ""});
  }
  json::value get(const std::string& path) {
    const auto answer = call("GET", path);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    boost::system::error_code error;
    auto value = json::parse(answer.body, error);
    return error ? json::value() : value;
  }
  json::value resource(const std::string& path) { return get("/signalk/v2/api/resources/" + path); }
  json::value course() { return get("/signalk/v2/api/vessels/self/navigation/course"); }

  void push(const std::string& name, const std::vector<SinkMark>& marks, PushKind kind = PushKind::course) {
    const SinkCourse course{name, kind, marks};
    EXPECT_FALSE(sink_->begin_course(course, true));
    for (const auto& mark : marks) EXPECT_FALSE(sink_->send_mark(mark));
    EXPECT_FALSE(sink_->end_course(course));
    idle();
  }
  void move(SinkMark mark, double lat, double lon) {
    mark.lat = lat;
    mark.lon = lon;
    EXPECT_FALSE(sink_->send_mark(mark));
    idle();
  }
  void idle() { ASSERT_TRUE(sink_->writer()->wait_idle(test::WAIT)); }

  static std::vector<double> coordinates(const json::value& resource) {
    std::vector<double> out;
    const auto& geometry = resource.at("feature").at("geometry");
    if (geometry.at("type") == "Point") {
      for (const auto& number : geometry.at("coordinates").as_array())
        out.push_back(number.to_number<double>());
    } else {
      for (const auto& point : geometry.at("coordinates").as_array())
        for (const auto& number : point.as_array()) out.push_back(number.to_number<double>());
    }
    return out;
  }
  static double length_m(const std::vector<SinkMark>& marks) {
    double sum = 0.0;
    for (std::size_t i = 1; i < marks.size(); ++i)
      sum += geo::distance_m({marks[i - 1].lat, marks[i - 1].lon}, {marks[i].lat, marks[i].lon});
    return sum;
  }
  std::string route_href(const std::string& name) const {
    return "/resources/routes/" + signalk::route_id(race_, name);
  }
  static std::vector<double> next_point(const json::value& course) {
    const auto& position = course.at("nextPoint").at("position");
    return {position.at("latitude").to_number<double>(), position.at("longitude").to_number<double>()};
  }
  // The notification below `notifications.race.`, as the server's REST API holds it.
  json::value notification(const std::string& name) {
    return get("/signalk/v1/api/vessels/self/notifications/race/" + name).at("value");
  }

  static test::SignalkTestServer* server_;
  test::WriterLog log_;
  std::unique_ptr<SignalkSink> sink_;
  std::string race_;
};

test::SignalkTestServer* SignalkCourse::server_ = nullptr;

const std::vector<SinkMark> COURSE = {BOAT, PIN, WINDWARD, FINISH_PIN, FINISH_BOAT};

TEST_F(SignalkCourse, MovedMarkRewritesTheRouteWithItsNewPositionAndLength) {
  push("TT", COURSE);
  auto route = resource("routes/" + signalk::route_id(race_, "TT"));
  EXPECT_NEAR(route.at("distance").to_number<double>(), length_m(COURSE), 0.1);

  // The windward mark is laid again a little further up: the legs are drawn through it.
  move(WINDWARD, 54.3200, 10.1040);
  std::vector<SinkMark> moved = COURSE;
  moved[2].lat = 54.3200;
  moved[2].lon = 10.1040;
  route = resource("routes/" + signalk::route_id(race_, "TT"));
  EXPECT_EQ(coordinates(route)[4], 10.1040);
  EXPECT_EQ(coordinates(route)[5], 54.3200);
  EXPECT_NEAR(route.at("distance").to_number<double>(), length_m(moved), 0.1);
  EXPECT_GT(route.at("distance").to_number<double>(), length_m(COURSE) + 500.0);
  // A mark that is not of the course is a waypoint only.
  const auto before = log_.exchanges().size();
  move({"m-spare", "Spare", 54.35, 10.2}, 54.36, 10.2);
  EXPECT_EQ(log_.exchanges().size(), before + 1);
  EXPECT_TRUE(log_.texts().empty()) << log_.texts().front();
}

TEST_F(SignalkCourse, ActivationIsOffUnlessChosen) {
  push("TT", COURSE);
  EXPECT_TRUE(course().at("activeRoute").is_null());
}

TEST_F(SignalkCourse, PushedCourseBecomesTheActiveRouteAndFollowsItsMovedMarks) {
  sink_->set_activate_route(true);
  push("TT", COURSE);
  auto active = course();
  ASSERT_TRUE(active.at("activeRoute").is_object()) << active;
  EXPECT_EQ(active.at("activeRoute").at("href"), route_href("TT").c_str());
  EXPECT_EQ(active.at("activeRoute").at("pointIndex"), 0);
  EXPECT_EQ(next_point(active), (std::vector<double>{BOAT.lat, BOAT.lon}));

  // Under way to the windward mark (the server advances the point as the boat rounds), the mark
  // is moved: the destination moves with it, and the boat still steers for the windward mark.
  ASSERT_EQ(
      call("PUT", "/signalk/v2/api/vessels/self/navigation/course/activeRoute/pointIndex", R"({"value": 2})")
          .status,
      200);
  move(WINDWARD, 54.3170, 10.1050);
  active = course();
  EXPECT_EQ(active.at("activeRoute").at("pointIndex"), 2);
  EXPECT_EQ(next_point(active), (std::vector<double>{54.3170, 10.1050}));

  // A changed course is activated anew, from its first mark.
  push("TTChange1", {BOAT, PIN, FINISH_PIN, FINISH_BOAT}, PushKind::change);
  active = course();
  EXPECT_EQ(active.at("activeRoute").at("href"), route_href("TTChange1").c_str());
  EXPECT_EQ(active.at("activeRoute").at("pointIndex"), 0);
  EXPECT_TRUE(log_.texts().empty()) << log_.texts().front();
}

TEST_F(SignalkCourse, CourseTheCrewChoseSinceStaysTheirs) {
  sink_->set_activate_route(true);
  push("TT", COURSE);
  ASSERT_EQ(call("DELETE", "/signalk/v2/api/vessels/self/navigation/course").status, 200);
  move(WINDWARD, 54.3170, 10.1050);
  EXPECT_TRUE(course().at("activeRoute").is_null());
}

TEST_F(SignalkCourse, StartAndFinishLinesAreTheWaypointsRacingDisplaysRead) {
  push("TT", COURSE);
  struct End {
    const char* role;
    const SinkMark& mark;
  };
  const End ends[] = {
      {"startBoat", BOAT}, {"startPin", PIN}, {"finishBoat", FINISH_BOAT}, {"finishPin", FINISH_PIN}};
  for (const End& end : ends) {
    SCOPED_TRACE(end.role);
    const auto waypoint = resource("waypoints/" + signalk::line_end_id(race_, end.role));
    EXPECT_EQ(waypoint.at("name"), end.role);
    EXPECT_EQ(coordinates(waypoint), (std::vector<double>{end.mark.lon, end.mark.lat}));
  }
  // The pin is moved: its end moves, the boat's stays.
  move(PIN, 54.3002, 10.0995);
  EXPECT_EQ(coordinates(resource("waypoints/" + signalk::line_end_id(race_, "startPin"))),
            (std::vector<double>{10.0995, 54.3002}));
  EXPECT_EQ(coordinates(resource("waypoints/" + signalk::line_end_id(race_, "startBoat"))),
            (std::vector<double>{BOAT.lon, BOAT.lat}));
}

TEST_F(SignalkCourse, MovedMarkAndChangedCourseRaiseNotificationsThatAreCleared) {
  push("TT", COURSE);
  // 0.0010° of latitude: 111 m.
  move(WINDWARD, WINDWARD.lat + 0.0010, WINDWARD.lon);
  auto moved = notification("markMoved");
  EXPECT_EQ(moved.at("state"), "warn");
  EXPECT_EQ(moved.at("message"), "Mark 'W1' moved 111 m");

  push("TTChange1", {BOAT, PIN, FINISH_PIN, FINISH_BOAT}, PushKind::change);
  auto changed = notification("courseChanged");
  EXPECT_EQ(changed.at("state"), "alert");
  EXPECT_EQ(changed.at("message"), "Course changed to TTChange1");

  // Their time is up: the heartbeat clears both.
  sink_->heartbeat();
  idle();
  EXPECT_EQ(notification("markMoved").at("state"), "normal");
  EXPECT_EQ(notification("courseChanged").at("state"), "normal");
  EXPECT_TRUE(log_.texts().empty()) << log_.texts().front();
}

}  // namespace
}  // namespace quaymark
