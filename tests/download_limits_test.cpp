// The bounds of a document download against a real local HTTP server: the size limit (an endless
// body, a length announced too large), the deadline of the whole download (a slow drip), a body
// compressed although none was asked for, and the forwarder passing its limits to the load and to
// the course poll.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"
#include "support/http_server.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::ScriptedResponse;
using test::TestHttpServer;

const std::string kDocument = R"({"raceName":"Test race","mapItems":[]})";
const std::string kLoads = "(loads)";

// "(loads)" when the document came through whole, else the text of the FetchError.
std::string outcome_of(const std::string& url, const DownloadLimits& limits) {
  try {
    json::value document = fetch_race_json(url, limits);
    return document.at("raceName").as_string() == "Test race" ? kLoads : "(another document)";
  } catch (const FetchError& error) {
    return error.what();
  }
}

ScriptedResponse endless(std::string piece) {
  ScriptedResponse response;
  response.body = std::move(piece);
  response.endless = true;
  return response;
}

ScriptedResponse with_header(std::string name, std::string value, int status = 200) {
  ScriptedResponse response = test::respond(status, kDocument);
  response.headers = {{std::move(name), std::move(value)}};
  return response;
}

// One byte every 0.2 s: each wait is short, the whole takes about eight seconds.
ScriptedResponse slow_drip() {
  ScriptedResponse response = test::respond(200, kDocument);
  response.trickle_bytes = 1;
  response.trickle_pause = std::chrono::milliseconds(200);
  return response;
}

TEST(DownloadLimits, EachBoundEndsTheDownloadWithItsOwnText) {
  constexpr std::size_t one_mb = std::size_t{1} << 20;
  const DownloadLimits small{.timeout_s = 2.0, .max_bytes = one_mb, .deadline_s = 30.0};
  auto limited = [](std::size_t max_bytes) {
    return DownloadLimits{.timeout_s = 2.0, .max_bytes = max_bytes, .deadline_s = 30.0};
  };
  struct Case {
    const char* shows;
    ScriptedResponse response;
    DownloadLimits limits;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an endless body stops at the size limit", endless(std::string(4096, ' ')), small,
       "The race document is larger than 1 MB."},
      // Not waited for: the body never comes, and a wait would end in the per-wait time-out.
      {"a success announcing more than the limit is refused at once",
       with_header("Content-Length", "10737418240"), small, "The race document is larger than 1 MB."},
      {"a length beyond any number is refused too", with_header("Content-Length", "99999999999999999999999"),
       small, "The race document is larger than 1 MB."},
      {"a document of exactly the limit loads", test::respond(200, kDocument), limited(kDocument.size()),
       kLoads},
      {"one byte more than the limit is refused", test::respond(200, kDocument),
       limited(kDocument.size() - 1),
       "The race document is larger than " + std::to_string(kDocument.size() - 1) + " bytes."},
      {"a slow drip outlasts the deadline", slow_drip(),
       DownloadLimits{.timeout_s = 10.0, .max_bytes = one_mb, .deadline_s = 1.0},
       "Timed out: the download took longer than 1 s."},
      {"a stall still ends at the per-wait time-out",
       [] {
         ScriptedResponse stalled = test::respond(200, kDocument);
         stalled.bytes_before_stall = 5;
         stalled.stall = std::chrono::seconds(30);
         return stalled;
       }(),
       DownloadLimits{.timeout_s = 1.0, .max_bytes = one_mb, .deadline_s = 20.0},
       "Timed out: no data from the server for 1 s."},
      {"a gzip body is named as such", with_header("Content-Encoding", "gzip"), small,
       "The server sent a compressed body (gzip) although none was asked for."},
      {"so is any other coding, as sent", with_header("Content-Encoding", " br "), small,
       "The server sent a compressed body (br) although none was asked for."},
      {"a server's long coding is cut", with_header("Content-Encoding", std::string(5000, 'z')), small,
       "The server sent a compressed body (" + std::string(199, 'z') +
           "\u2026) although none was asked for."},
      {"identity is no compression", with_header("Content-Encoding", "Identity"), small, kLoads},
      {"a failed status is told before a compression", with_header("Content-Encoding", "gzip", 404), small,
       "HTTP 404 Not Found fetching race JSON."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    TestHttpServer server;
    server.route("/race.json", c.response);
    EXPECT_EQ(outcome_of(server.url("/race.json"), c.limits), c.expected);
  }
}

TEST(DownloadLimits, TheDefaultsAreSixtyFourMegabytesAndAMinute) {
  TestHttpServer server;
  server.route("/endless.json", endless(std::string(64 * 1024, ' ')));

  try {
    fetch_race_json(server.url("/endless.json"));
    ADD_FAILURE() << "an endless body was taken whole";
  } catch (const FetchError& error) {
    EXPECT_STREQ(error.what(), "The race document is larger than 64 MB.");
  }
  const DownloadLimits defaults;
  EXPECT_EQ(defaults.max_bytes, std::size_t{64} << 20);
  EXPECT_EQ(defaults.deadline_s, 60.0);
  const ForwarderTimings timings;
  EXPECT_EQ(timings.document_max_bytes, defaults.max_bytes);
  EXPECT_EQ(timings.document_deadline_s, defaults.deadline_s);
}

// --- Through the forwarder ----------------------------------------------------------------------

const std::string kFailed = "Failed to fetch race JSON: ";

TEST(DownloadLimits, TheLoadUsesTheForwardersLimits) {
  TestHttpServer server;
  const std::string fixture = json::serialize(test::race_fixture());
  server.route("/race.json", test::ok_body(fixture));
  ScriptedResponse drip = test::ok_body(fixture);
  drip.trickle_bytes = 1;
  drip.trickle_pause = std::chrono::milliseconds(200);
  server.route("/drip.json", drip);

  struct Case {
    const char* shows;
    std::string path;
    std::size_t max_bytes;
    double deadline_s;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a document over the size limit", "/race.json", 100, 60.0,
       kFailed + "The race document is larger than 100 bytes."},
      {"a download past the deadline", "/drip.json", 1 << 20, 1.0,
       kFailed + "Timed out: the download took longer than 1 s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    ForwarderTimings timings = test::RecordedForwarder::fast_timings();
    timings.document_max_bytes = c.max_bytes;
    timings.document_deadline_s = c.deadline_s;
    test::RecordedForwarder s(timings);
    EXPECT_FALSE(s->load_race(server.url(c.path)));
    EXPECT_THAT(s.recorder.messages(), ::testing::ElementsAre("Fetching race data\u2026", c.expected));
  }
}

TEST(DownloadLimits, TheCoursePollUsesTheSameLimits) {
  // Room for the race as served, not for it grown by a long note.
  ForwarderTimings timings = test::RecordedForwarder::fast_timings();
  timings.history_wait = std::chrono::seconds(120);
  timings.course_poll_interval = std::chrono::milliseconds(200);
  // Whole kilobytes, which the failure text counts in.
  timings.document_max_bytes = (json::serialize(test::race_fixture()).size() / 1024 + 2) * 1024;
  test::LiveRace race(timings);
  ASSERT_TRUE(race.s->load_race(race.url()));
  ASSERT_TRUE(race.s->start_live());
  ASSERT_TRUE(race.wait_subscribed());

  race.change_document([](json::object& d) { d["note"] = std::string(4096, 'n'); });

  const std::string expected = "Course poll failed: The race document is larger than " +
                               std::to_string(timings.document_max_bytes / 1024) + " KB.";
  EXPECT_TRUE(race.s.recorder.wait_for(expected)) << ::testing::PrintToString(race.s.recorder.messages());
}

}  // namespace
}  // namespace quaymark
