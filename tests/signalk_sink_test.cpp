// The Signal K output against a real Signal K server with security off: waypoints and routes land
// where a chart plotter reads them, a moved mark stays one waypoint, a changed course adds a route.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "outputs/signalk/signalk_http.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_sink.hpp"
#include "signalk_test_server.hpp"
#include "signalk_writer_log.hpp"
#include "support/http_server.hpp"
#include "support/network_guard.hpp"
#include "support/wait.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

using StatusLog = test::WriterLog;

TEST(SignalkIds, AreStableVersionFourAndApart) {
  struct Case {
    const char* race;
    const char* mark;
  };
  const Case cases[] = {{"https://a.test/race1.json", "W1"},
                        {"https://a.test/race1.json", "W2"},
                        {"https://a.test/race2.json", "W1"},
                        {"ab", "c"},
                        {"a", "bc"},
                        {"", ""}};
  std::set<std::string> seen;
  for (const auto& c : cases) {
    const std::string id = signalk::waypoint_id(c.race, c.mark);
    SCOPED_TRACE(id);
    EXPECT_TRUE(signalk::is_uuid(id));
    EXPECT_EQ(id[14], '4');                                          // version
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);  // variant 10
    EXPECT_EQ(id, signalk::waypoint_id(c.race, c.mark));
    EXPECT_NE(id, signalk::route_id(c.race, c.mark));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), std::size(cases));
}

TEST(SignalkServerAddress, RefusesWhatIsNoServerAddress) {
  const char* refused[] = {"",           "127.0.0.1:3000",           "ftp://boat:3000", "http://",
                           "http://a b", "http://boat:3000/signalk", "http://user@boat"};
  for (const char* address : refused) EXPECT_TRUE(signalk::server_error(address).has_value()) << address;
  EXPECT_FALSE(signalk::server_error("http://192.168.1.10:3000/").has_value());
  EXPECT_EQ(signalk::clean_server("http://boat:3000//"), "http://boat:3000");
}

TEST(SignalkWriterFaults, TellsAnUnreachableServerAndKeepsOneBodyPerWaypoint) {
  const std::string server = "http://127.0.0.1:" + std::to_string(test::free_tcp_port());
  StatusLog log;
  signalk::SignalkWriter writer({server, "", "", std::chrono::milliseconds(100), std::chrono::seconds(30)},
                                log.callbacks());
  writer.put("waypoints/a", "{}", "waypoint 'A'");
  ASSERT_TRUE(test::wait_until([&] { return !log.texts().empty(); }));
  EXPECT_EQ(log.texts().front(), "Signal K: cannot reach " + server + " (Connection refused)");
  // While the writer waits to try again, each newer body replaces the waiting one.
  for (int i = 0; i < 50; ++i) writer.put("waypoints/a", "{\"n\":" + std::to_string(i) + "}", "waypoint 'A'");
  writer.put("waypoints/b", "{}", "waypoint 'B'");
  EXPECT_EQ(writer.queued(), 2u);
  EXPECT_EQ(log.texts().size(), 1u);  // told once, not at each retry
}

TEST(SignalkWriterFaults, ExchangeEndsAtOnceWhenCancelled) {
  // A server that answers nothing for a minute: only the cancel ends the exchange (a window that
  // changes its server must not wait for the old one).
  test::TestHttpServer server;
  test::ScriptedResponse silent = test::respond(200, "{\"a\": 1}");
  silent.stall = std::chrono::seconds(60);
  server.route("/slow", [silent](const test::RecordedRequest&) { return silent; });
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    test::wait_until([&] { return !server.requests().empty(); });
    cancel = true;
  });
  const auto answer = signalk::exchange(
      {"GET", server.url("/slow"), "", "", std::chrono::seconds(60), std::chrono::seconds(120), &cancel});
  canceller.join();
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.error, "cancelled");
}

TEST(SignalkWriterFaults, FollowsNoRedirect) {
  test::TestHttpServer elsewhere;
  test::TestHttpServer server;
  server.route("/signalk/v2/api/resources/waypoints/a",
               test::redirect_to(elsewhere.url("/signalk/v2/api/resources/waypoints/a")));
  StatusLog log;
  signalk::SignalkWriter writer({server.url(""), "", ""}, log.callbacks());
  writer.put("waypoints/a", "{}", "waypoint 'A'");
  ASSERT_TRUE(writer.wait_idle(test::WAIT));
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_TRUE(log.texts().front().starts_with("Signal K: 30")) << log.texts().front();
  EXPECT_TRUE(log.texts().front().ends_with(" writing waypoint 'A'")) << log.texts().front();
  EXPECT_TRUE(elsewhere.requests().empty());
}

class SignalkOpenServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::loopback_only_network()) return;
    server_ = new test::SignalkTestServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs a loopback-only network namespace (unshare --net)";
    if (!server_->error().empty()) GTEST_FAIL() << server_->error();
    sink_ = std::make_unique<SignalkSink>(signalk::WriterOptions{server_->base(), "", ""}, log_.callbacks());
    // Each test its own race, so that the tests sharing the server do not see each other.
    race_ =
        std::string("https://race.test/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    sink_->race_loaded(race_);
  }

  json::value get(const std::string& path) {
    const auto answer = signalk::exchange({"GET", server_->url("/signalk/v2/api/resources/" + path), "", ""});
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    boost::system::error_code error;
    auto value = json::parse(answer.body, error);
    return error ? json::value() : value;
  }

  void push(const std::string& name, const std::vector<SinkMark>& marks) {
    const SinkCourse course{name, PushKind::course, marks};
    EXPECT_FALSE(sink_->begin_course(course, true));
    for (const auto& mark : marks) EXPECT_FALSE(sink_->send_mark(mark));
    EXPECT_FALSE(sink_->end_course(course));
    ASSERT_TRUE(sink_->writer()->wait_idle(test::WAIT));
  }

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

  static test::SignalkTestServer* server_;
  StatusLog log_;
  std::unique_ptr<SignalkSink> sink_;
  std::string race_;
};

test::SignalkTestServer* SignalkOpenServer::server_ = nullptr;

const std::vector<SinkMark> COURSE = {{"m-start", "Start", 54.30, 10.10},
                                      {"m-w1", "W1 \"top\"", 54.35, 10.12},
                                      {"m-lee", "Lee \u00e5", 54.31, 10.11}};

TEST_F(SignalkOpenServer, PushWritesOneWaypointPerMarkAndTheRouteInCourseOrder) {
  push("TT", COURSE);
  const auto waypoints = get("waypoints");
  for (const auto& mark : COURSE) {
    const std::string id = signalk::waypoint_id(race_, mark.mark_id);
    ASSERT_TRUE(waypoints.as_object().contains(id)) << mark.display_name;
    const auto& waypoint = waypoints.at(id);
    EXPECT_EQ(waypoint.at("name"), mark.display_name.c_str());
    EXPECT_EQ(waypoint.at("type"), "Race Mark");
    EXPECT_EQ(coordinates(waypoint), (std::vector<double>{mark.lon, mark.lat}));
  }
  const auto route = get("routes/" + signalk::route_id(race_, "TT"));
  EXPECT_EQ(route.at("name"), "TT");
  EXPECT_EQ(coordinates(route), (std::vector<double>{10.10, 54.30, 10.12, 54.35, 10.11, 54.31}));
  const auto& meta = route.at("feature").at("properties").at("coordinatesMeta").as_array();
  ASSERT_EQ(meta.size(), COURSE.size());
  for (std::size_t i = 0; i < COURSE.size(); ++i) {
    EXPECT_EQ(meta[i].at("href"),
              ("/resources/waypoints/" + signalk::waypoint_id(race_, COURSE[i].mark_id)).c_str());
  }
  EXPECT_EQ(sink_->summary_text(3, PushKind::course, "TT"),
            "Signal K: 3 waypoint(s) and the route TT queued for " + server_->base() + ".");
  EXPECT_TRUE(log_.texts().empty()) << log_.texts().front();
  std::vector<std::string> expected;
  for (const auto& mark : COURSE)
    expected.push_back("PUT waypoints/" + signalk::waypoint_id(race_, mark.mark_id) + " 200");
  expected.push_back("PUT routes/" + signalk::route_id(race_, "TT") + " 200");
  EXPECT_EQ(log_.exchanges(), expected);
}

TEST_F(SignalkOpenServer, MovedMarkStaysOneWaypointWithItsNewPosition) {
  push("TT", COURSE);
  const auto before = get("waypoints").as_object().size();
  SinkMark moved = COURSE[1];
  moved.lat = 54.36;
  moved.lon = 10.13;
  EXPECT_FALSE(sink_->send_mark(moved));
  ASSERT_TRUE(sink_->writer()->wait_idle(test::WAIT));
  const auto waypoints = get("waypoints");
  EXPECT_EQ(waypoints.as_object().size(), before);
  EXPECT_EQ(coordinates(waypoints.at(signalk::waypoint_id(race_, moved.mark_id))),
            (std::vector<double>{10.13, 54.36}));
}

TEST_F(SignalkOpenServer, CourseChangeAddsARouteAndKeepsTheOld) {
  push("TT", COURSE);
  push("TTChange1", {COURSE[0], COURSE[2]});
  const auto routes = get("routes");
  const auto old_id = signalk::route_id(race_, "TT");
  const auto new_id = signalk::route_id(race_, "TTChange1");
  ASSERT_TRUE(routes.as_object().contains(old_id));
  ASSERT_TRUE(routes.as_object().contains(new_id));
  EXPECT_EQ(coordinates(routes.at(old_id)).size(), 6u);
  EXPECT_EQ(routes.at(new_id).at("name"), "TTChange1");
  EXPECT_EQ(coordinates(routes.at(new_id)), (std::vector<double>{10.10, 54.30, 10.11, 54.31}));
  EXPECT_EQ(sink_->summary_text(2, PushKind::change, "TTChange1"),
            "Signal K: 2 waypoint(s) and the route TTChange1 queued for " + server_->base() + ".");
}

TEST_F(SignalkOpenServer, MarkOffTheGlobeIsRefusedAndNotQueued) {
  EXPECT_EQ(sink_->send_mark({"m-x", "X", 91.0, 0.0}),
            "Signal K error sending waypoint 'X': not a position on the globe");
  EXPECT_EQ(sink_->writer()->queued(), 0u);
}

}  // namespace
}  // namespace quaymark
