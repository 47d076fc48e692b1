// The Signal K output against a real server with security on: writes are refused until the
// server's admin approves this installation's device access request, and a token the server no
// longer takes starts the request again.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "outputs/signalk/signalk_http.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_sink.hpp"
#include "signalk_test_server.hpp"
#include "signalk_writer_log.hpp"
#include "support/network_guard.hpp"
#include "support/wait.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

using Recorder = test::WriterLog;

class SignalkSecuredServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::loopback_only_network()) return;
    server_ = new test::SignalkTestServer(test::SignalkTestServer::Security::on);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs a loopback-only network namespace (unshare --net)";
    if (!server_->error().empty()) GTEST_FAIL() << server_->error();
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    client_id_ = signalk::stable_uuid("installation", name_);
  }

  // What the admin does in the server's admin page: "approved" or "denied".
  void answer_request(const std::string& verdict) {
    EXPECT_EQ(server_->answer_request(client_id_, verdict), "");
  }

  // Pushes one mark with `token`, approves the request it makes, and checks the mark landed.
  void push_through_approval(const std::string& token) {
    Recorder recorder;
    SignalkSink sink({server_->base(), client_id_, token, std::chrono::milliseconds(200)},
                     recorder.callbacks());
    const std::string race = "https://race.test/" + name_;
    sink.race_loaded(race);
    const SinkMark mark{"m-w1", "W1", 54.35, 10.12};
    const SinkCourse course{"TT", PushKind::course, {mark}};
    EXPECT_FALSE(sink.begin_course(course, true));
    EXPECT_FALSE(sink.send_mark(mark));
    EXPECT_FALSE(sink.end_course(course));
    ASSERT_TRUE(test::wait_until([&] { return recorder.asked_for_approval(); })) << recorder.texts().size();
    answer_request("approved");
    ASSERT_TRUE(
        test::wait_until([&] { return !recorder.tokens().empty() && !recorder.tokens().back().empty(); }));
    ASSERT_TRUE(sink.writer()->wait_idle(test::WAIT));

    const std::string granted = recorder.tokens().back();
    const auto waypoint = signalk::exchange(
        {"GET", server_->url("/signalk/v2/api/resources/waypoints/" + signalk::waypoint_id(race, "m-w1")), "",
         granted});
    EXPECT_EQ(waypoint.status, 200) << waypoint.body;
    const auto route = signalk::exchange(
        {"GET", server_->url("/signalk/v2/api/resources/routes/" + signalk::route_id(race, "TT")), "",
         granted});
    EXPECT_EQ(route.status, 200) << route.body;
    const auto texts = recorder.texts();
    EXPECT_EQ(texts.back(), "Signal K: access approved; writing to " + server_->base() + ".");
    for (const auto& text : texts)
      EXPECT_EQ(text.find(granted), std::string::npos) << "a status shows the token";
    if (!token.empty()) {
      EXPECT_EQ(recorder.tokens().front(), "");  // the refused token is forgotten
    }
  }

  static test::SignalkTestServer* server_;
  std::string name_;
  std::string client_id_;
};

test::SignalkTestServer* SignalkSecuredServer::server_ = nullptr;

TEST_F(SignalkSecuredServer, WritesOnceTheAdminApprovesTheDevice) {
  push_through_approval("");
}

TEST_F(SignalkSecuredServer, RefusedTokenStartsANewRequest) {
  push_through_approval("eyJhbGciOiJIUzI1NiJ9.e30.not-signed-by-this-server");
}

TEST_F(SignalkSecuredServer, DeniedRequestIsToldAndStopsTheWrites) {
  Recorder recorder;
  signalk::SignalkWriter writer({server_->base(), client_id_, "", std::chrono::milliseconds(200)},
                                recorder.callbacks());
  writer.put("waypoints/" + signalk::stable_uuid("denied", "W1"), signalk::waypoint_body("W1", 1.0, 2.0),
             "waypoint 'W1'");
  ASSERT_TRUE(test::wait_until([&] { return recorder.asked_for_approval(); }));
  answer_request("denied");
  ASSERT_TRUE(writer.wait_idle(test::WAIT));
  EXPECT_EQ(recorder.texts().back(), "Signal K: the server's admin denied access to QUAYMARK Lite.");
  EXPECT_TRUE(recorder.tokens().empty());
  writer.put("waypoints/" + signalk::stable_uuid("denied", "W2"), "{}", "waypoint 'W2'");
  EXPECT_EQ(writer.queued(), 0u);
}

TEST_F(SignalkSecuredServer, AnonymousWriteIsRefused) {
  // Guards the test server itself: were security off, the tests above would prove nothing.
  const auto answer = signalk::exchange(
      {"PUT",
       server_->url("/signalk/v2/api/resources/waypoints/" + signalk::stable_uuid("anonymous", "write")),
       signalk::waypoint_body("X", 1.0, 2.0), ""});
  EXPECT_TRUE(answer.status == 401 || answer.status == 403) << answer.status;
}

}  // namespace
}  // namespace quaymark
