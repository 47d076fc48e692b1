// The headless tool's inspect, push and run commands against the local document server, feed
// server and UDP listener, with their standard output and error captured.
#include <csignal>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands.hpp"
#include "session_test_support.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using cli::Args;
using test::OFFSET;
using test::START_1;
using test::START_2;
using test::wait_until;
using test::WINDWARD;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A stream buffer that other threads may write while the test reads it.
class SharedBuffer : public std::streambuf {
 public:
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) {
      std::lock_guard lock(mutex_);
      text_ += traits_type::to_char_type(ch);
    }
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Standard output and error go to buffers while it lives.
class Captured {
 public:
  Captured() : old_out_(std::cout.rdbuf(&out)), old_err_(std::cerr.rdbuf(&err)) {}
  ~Captured() {
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
  }
  SharedBuffer out;
  SharedBuffer err;

 private:
  std::streambuf* old_out_;
  std::streambuf* old_err_;
};

const std::regex STAMPED(R"(\[\d\d:\d\d:\d\d\.\d{3}\] (.*))");

// The sentences of stamped lines, in order; a line without the stamp shows as itself.
std::vector<std::string> unstamped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::smatch m;
    out.push_back(std::regex_match(line, m, STAMPED) ? m[1].str() : "unstamped: " + line);
  }
  return out;
}

class CliTest : public ::testing::Test {
 protected:
  std::string serve(const std::function<void(json::object&)>& change = {}) {
    json::object document = test::race_fixture();
    document["dataservers"] = json::array{json::value(feed.url("/feed"))};
    if (change) change(document);
    server.route("/race.json", test::ok_body(json::serialize(document)));
    return server.url("/race.json");
  }
  Args link_args(std::string url) {
    return {std::move(url), "--host", "127.0.0.1", "--tx-port", std::to_string(expedition.port())};
  }

  test::TestHttpServer server;
  test::WsTestServer feed;
  test::UdpListener expedition;
};

TEST_F(CliTest, InspectWritesTheLoadedRaceAsOneJsonObject) {
  const double awkward = 0.1 + 0.2;  // needs all 17 digits to read back
  const std::string url = serve([&](json::object& d) {
    d["mapItems"].as_array()[2].as_object()["positionedItems"].as_array()[0].as_object()["lat"] = awkward;
  });
  Captured io;

  ASSERT_EQ(cli::run_inspect({url}), cli::EXIT_LOADED);

  EXPECT_THAT(io.err.lines(), ElementsAre("Fetching race data…", StartsWith("Loaded: Harbour Race 3 — 5 marks")));
  const auto lines = io.out.lines();
  ASSERT_EQ(lines.size(), 1u);
  const json::object out = json::parse(lines[0]).as_object();
  std::vector<std::string> keys;
  for (const auto& entry : out) keys.emplace_back(entry.key());
  EXPECT_THAT(keys, ElementsAre("race_json_url", "race_name", "is_historical", "boats", "classes", "selected_class_id",
                                "marks", "course", "control_points", "dataservers"));
  EXPECT_EQ(out.at("race_json_url").as_string(), url);
  EXPECT_EQ(out.at("race_name"), "Harbour Race 3");
  EXPECT_EQ(out.at("is_historical"), false);
  EXPECT_EQ(out.at("boats"), 2);
  EXPECT_EQ(out.at("classes"), json::parse(R"([{"id":"cls-alpha","name":"alpha"},{"id":"cls-blue","name":"Blue"}])"));
  EXPECT_EQ(out.at("selected_class_id"), "cls-blue");
  const json::array& marks = out.at("marks").as_array();
  ASSERT_EQ(marks.size(), 5u);
  EXPECT_EQ(marks[0], json::parse(R"({"uuid":")" + OFFSET +
                                  R"(","display_name":"Offset","parent_name":"Offset","is_static":false,"lat":)" +
                                  "0.30000000000000004" + R"(,"lon":5.05})"));
  EXPECT_EQ(marks[0].at("lat").as_double(), awkward);
  EXPECT_EQ(marks[1].at("lat"), nullptr);  // the spare mark has no position
  EXPECT_EQ(marks[2].at("display_name"), "Start 1");
  EXPECT_EQ(marks[2].at("is_static"), true);
  EXPECT_EQ(out.at("course"), (json::array{OFFSET, WINDWARD}));
  EXPECT_EQ(out.at("control_points"), (json::array{OFFSET, "mi-windward", "no-such-item"}));
  const json::array& servers = out.at("dataservers").as_array();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_THAT(std::string(servers[0].as_string()), StartsWith(feed.url("/feed") + "?snapping=false&liveTime="));
}

TEST_F(CliTest, InspectWithAClassShowsThatClassesCourse) {
  const std::string url = serve();
  Captured io;

  ASSERT_EQ(cli::run_inspect({url, "--class", "cls-alpha"}), cli::EXIT_LOADED);

  const json::object out = json::parse(io.out.text()).as_object();
  EXPECT_EQ(out.at("selected_class_id"), "cls-alpha");
  EXPECT_EQ(out.at("course"), (json::array{START_1, START_2, WINDWARD}));
}

TEST_F(CliTest, ExitStatuses) {
  const std::string url = serve();
  const std::string port = std::to_string(expedition.port());
  struct Case {
    const char* shows;
    int (*command)(const Args&);
    Args args;
    int status;
    std::string in_stderr;
  };
  const std::vector<Case> cases = {
      {"inspect without a link", cli::run_inspect, {}, cli::EXIT_USAGE, "usage:"},
      {"inspect with an unknown option", cli::run_inspect, {url, "--verbose"}, cli::EXIT_USAGE, "unknown option --verbose"},
      {"inspect with --class but no value", cli::run_inspect, {url, "--class"}, cli::EXIT_USAGE, "needs a value"},
      {"inspect with link options", cli::run_inspect, {url, "--host", "h"}, cli::EXIT_USAGE, "unknown option --host"},
      {"inspect of text without a link", cli::run_inspect, {"no link here"}, cli::EXIT_FAILED,
       "Could not extract a race JSON URL from the provided URL."},
      {"inspect of a missing document", cli::run_inspect, {server.url("/gone.json")}, cli::EXIT_FAILED,
       "Failed to fetch race JSON: HTTP 404 Not Found fetching race JSON."},
      {"push without --host", cli::run_push, {url, "--tx-port", port}, cli::EXIT_USAGE, "--host is required"},
      {"push without --tx-port", cli::run_push, {url, "--host", "127.0.0.1"}, cli::EXIT_USAGE, "--tx-port is required"},
      {"push to port 70000", cli::run_push, {url, "--host", "127.0.0.1", "--tx-port", "70000"}, cli::EXIT_USAGE,
       "--tx-port must be a port number"},
      {"push to a port that is no number", cli::run_push, {url, "--host", "127.0.0.1", "--tx-port=abc"},
       cli::EXIT_USAGE, "--tx-port must be a port number"},
      {"push of a missing document", cli::run_push, {server.url("/gone.json"), "--host", "127.0.0.1", "--tx-port", port},
       cli::EXIT_FAILED, "HTTP 404"},
      {"push of a race", cli::run_push, {url, "--host=127.0.0.1", "--tx-port", port}, cli::EXIT_LOADED,
       "Sent 1 course mark(s) to Expedition via UDP."},
      {"run with two links", cli::run_run, {url, url, "--host", "127.0.0.1", "--tx-port", port}, cli::EXIT_USAGE,
       "more than one LINK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Captured io;
    EXPECT_EQ(c.command(c.args), c.status);
    EXPECT_THAT(io.err.text(), HasSubstr(c.in_stderr));
    if (c.status != cli::EXIT_LOADED) {
      EXPECT_EQ(io.out.text(), "");
    }
  }
}

TEST_F(CliTest, PushSendsTheCourseAndPrintsEverySentence) {
  const std::string url = serve();
  Args args = link_args(url);
  args.insert(args.end(), {"--class", "cls-alpha"});
  Captured io;

  ASSERT_EQ(cli::run_push(args), cli::EXIT_LOADED);

  ASSERT_TRUE(expedition.wait_for_count(3));
  EXPECT_THAT(test::sentences(expedition),
              ElementsAre(test::course_line("TT"), test::mark_line(0, "TT Start 1", 60.2, 5.1),
                          test::mark_line(1, "TT Start 2", 60.2, 5.2)));
  EXPECT_THAT(unstamped(io.out.lines()),
              ElementsAre(ExpeditionUDP::create_course_sentence("TT"), ExpeditionUDP::mark_sentence(0, "TT Start 1", 60.2, 5.1),
                          ExpeditionUDP::mark_sentence(1, "TT Start 2", 60.2, 5.2)));
  EXPECT_EQ(io.err.lines().back(), "Sent 2 course mark(s) to Expedition via UDP.");
}

TEST_F(CliTest, RunForwardsLivePositionsUntilInterrupted) {
  const std::string url = serve();
  Captured io;
  int status = -1;
  std::thread runner([&] { status = cli::run_run(link_args(url)); });

  const bool subscribed = wait_until([&] {
    auto conns = feed.connections();
    return !conns.empty() && conns.back().texts.size() >= 10;
  });
  if (subscribed) {
    feed.send_binary(test::FrameBuilder().end_stored_data(26).mark(WINDWARD, 60.3, 5.3, 1000).take());
  }
  const bool forwarded = expedition.wait_for_bytes(test::mark_line(1, "TT Windward", 60.3, 5.3));
  std::raise(SIGINT);
  runner.join();

  ASSERT_TRUE(subscribed);
  EXPECT_TRUE(forwarded);
  EXPECT_EQ(status, cli::EXIT_LOADED);
  const auto out = unstamped(io.out.lines());
  EXPECT_THAT(out, ::testing::Contains("#S,HEARTBEAT*04"));
  EXPECT_THAT(out, ::testing::Contains(ExpeditionUDP::mark_sentence(1, "TT Windward", 60.3, 5.3)));
  EXPECT_EQ(std::count(out.begin(), out.end(), ExpeditionUDP::create_course_sentence("TT")), 1);
  const auto err = unstamped(io.err.lines());
  EXPECT_EQ(err.front(), "Fetching race data…");
  EXPECT_EQ(err.back(), "Live updates stopped.");
  EXPECT_TRUE(wait_until([&] { return feed.connections().back().ended; }));
}

}  // namespace
}  // namespace quaymark
