// The tool's --signalk output beside Expedition, against a real Signal K server: push writes a
// waypoint per course mark and the route, each write printed tagged "signalk"; run keeps a moved
// mark one waypoint; addresses that are no server are refused.
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands.hpp"
#include "forwarder_test_support.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "signalk_test_server.hpp"
#include "support/captured_output.hpp"
#include "support/frame_builder.hpp"
#include "support/network_guard.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using cli::Args;
using test::wait_until;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Captured = test::CapturedOutput;

const std::regex STAMPED(R"(\[\d\d:\d\d:\d\d\.\d{3}\] signalk (.*))");

// The "signalk" lines of standard output, without stamp and tag.
std::vector<std::string> signalk_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, STAMPED)) out.push_back(m[1].str());
  }
  return out;
}

class CliSignalkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::loopback_only_network()) return;
    // The vessel by the fixture's start line: the Course API steers from its position.
    signalk_ = new test::SignalkTestServer(test::SignalkTestServer::Security::off,
                                           test::SignalkTestServer::VesselAt{60.19, 5.15});
  }
  static void TearDownTestSuite() {
    delete signalk_;
    signalk_ = nullptr;
  }
  void SetUp() override {
    if (!signalk_) GTEST_SKIP() << "needs a loopback-only network namespace (unshare --net)";
    if (!signalk_->error().empty()) GTEST_FAIL() << signalk_->error();
  }

  // Each test serves its race under a path of its own, so that the resources on the shared
  // server are apart.
  std::string serve() {
    json::object document = test::race_fixture();
    document["dataservers"] = json::array{json::value(feed.url("/feed"))};
    const std::string path =
        std::string("/") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
    server.route(path, test::ok_body(json::serialize(document)));
    return server.url(path);
  }
  Args args(const std::string& link, Args more = {}) {
    Args out = {link,      "--host",    "127.0.0.1", "--tx-port",           std::to_string(expedition.port()),
                "--class", "cls-alpha", "--signalk", signalk_->base() + "/"};
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  json::value resource(const std::string& path) {
    const auto answer =
        signalk::exchange({"GET", signalk_->url("/signalk/v2/api/resources/" + path), "", ""});
    boost::system::error_code error;
    auto value = json::parse(answer.body, error);
    // A waypoint the server does not hold may come back as an empty answer of 200.
    const bool whole =
        answer.status == 200 && !error && value.is_object() && value.get_object().contains("feature");
    return whole ? value : json::value();
  }
  static std::vector<double> point(const json::value& waypoint) {
    std::vector<double> out;
    for (const auto& n : waypoint.at("feature").at("geometry").at("coordinates").as_array())
      out.push_back(n.to_number<double>());
    return out;
  }

  static test::SignalkTestServer* signalk_;
  test::TestHttpServer server;
  test::WsTestServer feed;
  test::UdpListener expedition;
};

test::SignalkTestServer* CliSignalkTest::signalk_ = nullptr;

TEST_F(CliSignalkTest, PushWritesTheCourseMarksAndTheRouteAndPrintsEachWrite) {
  const std::string link = serve();
  Captured io;
  ASSERT_EQ(cli::run_push(args(link)), cli::EXIT_LOADED) << io.err.text();

  // The ids are the race document's link and the marks' own: the same at every push.
  const std::string start_1 = signalk::waypoint_id(link, test::START_1);
  const std::string start_2 = signalk::waypoint_id(link, test::START_2);
  const std::string route = signalk::route_id(link, "TT");
  // The route runs Start 1, Start 2 and round again: its first two marks are the start line and
  // its last two the finish, each end a waypoint of its own after the route.
  const auto end = [&](const char* role) {
    return "PUT waypoints/" + signalk::line_end_id(link, role) + " 200";
  };
  EXPECT_THAT(signalk_lines(io.out.lines()),
              ElementsAre("PUT waypoints/" + start_1 + " 200", "PUT waypoints/" + start_2 + " 200",
                          "PUT routes/" + route + " 200", end("startBoat"), end("startPin"),
                          end("finishBoat"), end("finishPin")));
  EXPECT_EQ(point(resource("waypoints/" + start_1)), (std::vector<double>{5.1, 60.2}));
  EXPECT_EQ(resource("routes/" + route).at("name"), "TT");
  // The windward mark has no position yet: no waypoint.
  EXPECT_TRUE(resource("waypoints/" + signalk::waypoint_id(link, test::WINDWARD)).is_null());

  const auto err = io.err.lines();
  EXPECT_THAT(err, Contains("Signal K output: " + signalk_->base() + "."));
  EXPECT_THAT(err, Contains("Signal K: 2 waypoint(s) and the route TT queued for " + signalk_->base() + "."));
  EXPECT_THAT(io.err.text(), ::testing::Not(HasSubstr("Signal K error")));
  // Expedition had its course as without --signalk.
  ASSERT_TRUE(expedition.wait_for_count(3));

  // A second push writes the same resources again.
  Captured again;
  ASSERT_EQ(cli::run_push(args(link)), cli::EXIT_LOADED);
  EXPECT_EQ(signalk_lines(again.out.lines()), signalk_lines(io.out.lines()));
}

TEST_F(CliSignalkTest, RunWritesALiveMoveToTheSameWaypoint) {
  const std::string link = serve();
  const std::string windward = signalk::waypoint_id(link, test::WINDWARD);
  Captured io;
  int status = -1;
  std::thread runner([&] { status = cli::run_run(args(link)); });

  const bool subscribed = wait_until([&] {
    auto conns = feed.connections();
    return !conns.empty() && conns.back().texts.size() >= 10;
  });
  if (subscribed)
    feed.send_binary(test::FrameBuilder().end_stored_data(26).mark(test::WINDWARD, 60.3, 5.3, 1000).take());
  const bool placed = subscribed && wait_until([&] { return !resource("waypoints/" + windward).is_null(); });
  if (placed) feed.send_binary(test::FrameBuilder().mark(test::WINDWARD, 60.31, 5.31, 2000).take());
  const bool moved = placed && wait_until([&] {
                       const auto waypoint = resource("waypoints/" + windward);
                       return !waypoint.is_null() && point(waypoint) == std::vector<double>{5.31, 60.31};
                     });
  std::raise(SIGINT);
  runner.join();

  ASSERT_TRUE(subscribed);
  ASSERT_TRUE(placed) << io.out.text();
  EXPECT_TRUE(moved) << io.out.text();
  EXPECT_EQ(status, cli::EXIT_LOADED);
  EXPECT_THAT(signalk_lines(io.out.lines()), Contains("PUT waypoints/" + windward + " 200"));
}

TEST_F(CliSignalkTest, ActivateMakesThePushedCourseTheServersActiveRoute) {
  const std::string link = serve();
  Captured io;
  ASSERT_EQ(cli::run_push(args(link, {"--signalk-activate", "on"})), cli::EXIT_LOADED) << io.err.text();
  EXPECT_THAT(signalk_lines(io.out.lines()), Contains("PUT vessels/self/navigation/course/activeRoute 200"));
  const auto answer =
      signalk::exchange({"GET", signalk_->url("/signalk/v2/api/vessels/self/navigation/course"), "", ""});
  boost::system::error_code error;
  const json::value course = json::parse(answer.body, error);
  ASSERT_FALSE(error) << answer.body;
  ASSERT_TRUE(course.at("activeRoute").is_object()) << answer.body;
  EXPECT_EQ(course.at("activeRoute").at("href"),
            ("/resources/routes/" + signalk::route_id(link, "TT")).c_str());
  EXPECT_EQ(course.at("activeRoute").at("pointIndex"), 0);
  EXPECT_THAT(io.err.text(), ::testing::Not(HasSubstr("Signal K: 4")));
}

TEST_F(CliSignalkTest, ActivateTakesOnOrOffAndNeedsAServer) {
  const std::string link = serve();
  struct Case {
    Args more;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"--signalk", signalk_->base(), "--signalk-activate", "yes"}, "--signalk-activate must be on or off"},
      {{"--signalk-activate", "on"}, "--signalk-activate needs --signalk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Captured io;
    Args command = {link, "--host", "127.0.0.1", "--tx-port", std::to_string(expedition.port())};
    command.insert(command.end(), c.more.begin(), c.more.end());
    EXPECT_EQ(cli::run_push(command), cli::EXIT_USAGE);
    EXPECT_THAT(io.err.text(), HasSubstr(c.error));
  }
}

TEST_F(CliSignalkTest, AddressesThatAreNoServerAreRefused) {
  const std::string link = serve();
  const std::string error =
      "--signalk: The Signal K server's address must look like http://192.168.1.10:3000.";
  for (const char* address :
       {"127.0.0.1:3000", "ftp://boat:3000", "http://boat:3000/signalk", "http://user@boat"}) {
    SCOPED_TRACE(address);
    Captured io;
    Args command = {link,        "--host", "127.0.0.1", "--tx-port", std::to_string(expedition.port()),
                    "--signalk", address};
    EXPECT_EQ(cli::run_push(command), cli::EXIT_USAGE);
    EXPECT_THAT(io.err.text(), HasSubstr(error));
    EXPECT_TRUE(io.out.text().empty());
  }
}

}  // namespace
}  // namespace quaymark
