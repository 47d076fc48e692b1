// The headless tool's inspect, push, run and gpx commands against the local document server, feed
// server and UDP listener, with their standard output and error captured.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "cli/commands.hpp"
#include "forwarder_test_support.hpp"
#include "outputs/gpx/gpx_document.hpp"
#include "support/captured_output.hpp"
#include "support/frame_builder.hpp"
#include "text/outside.hpp"
#include "tractrac/feed/feed_transport.hpp"
#include "version.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace quaymark {
namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

namespace fs = std::filesystem;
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

using Captured = test::CapturedOutput;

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

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A mark name the GPX file must escape, and an accent it must keep.
const char* const ESCAPED_NAME =
    "Bou\xC3\xA9"
    "e & <Gate>";

class CliTest : public ::testing::Test {
 protected:
  CliTest() { fs::create_directories(dir); }
  ~CliTest() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::directory_iterator(dir, ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }

  std::string serve(const std::function<void(json::object&)>& change = {},
                    const std::string& path = "/race.json") {
    json::object document = test::race_fixture();
    document["dataservers"] = json::array{json::value(feed.url("/feed"))};
    if (change) change(document);
    server.route(path, test::ok_body(json::serialize(document)));
    return server.url(path);
  }
  // The race with the Offset mark renamed to ESCAPED_NAME.
  std::string serve_with_escaped_name() {
    return serve([](json::object& d) { d["mapItems"].as_array()[2].as_object()["name"] = ESCAPED_NAME; });
  }
  Args link_args(std::string url) {
    return {std::move(url), "--host", "127.0.0.1", "--tx-port", std::to_string(expedition.port())};
  }

  test::TestHttpServer server;
  test::WsTestServer feed;
  test::UdpListener expedition;
  // A fresh folder for the files the tool writes.
  const fs::path dir = fs::temp_directory_path() / ("qm_cli_test_" + std::to_string(std::random_device()()));
};

TEST_F(CliTest, InspectWritesTheLoadedRaceAsOneJsonObject) {
  const double awkward = 0.1 + 0.2;  // needs all 17 digits to read back
  const std::string url = serve([&](json::object& d) {
    d["mapItems"].as_array()[2].as_object()["positionedItems"].as_array()[0].as_object()["lat"] = awkward;
  });
  Captured io;

  ASSERT_EQ(cli::run_inspect({url}), cli::EXIT_LOADED);

  EXPECT_THAT(io.err.lines(),
              ElementsAre("Fetching race data…", StartsWith("Loaded: Harbour Race 3 — 5 marks"),
                          "Course: 1 control point not found: 'no-such-item'"));
  const auto lines = io.out.lines();
  ASSERT_EQ(lines.size(), 1u);
  const json::object out = json::parse(lines[0]).as_object();
  std::vector<std::string> keys;
  for (const auto& entry : out) keys.emplace_back(entry.key());
  EXPECT_THAT(keys, ElementsAre("race_json_url", "race_name", "is_historical", "boats", "classes",
                                "selected_class_id", "marks", "course", "control_points", "dataservers"));
  EXPECT_EQ(out.at("race_json_url").as_string(), url);
  EXPECT_EQ(out.at("race_name"), "Harbour Race 3");
  EXPECT_EQ(out.at("is_historical"), false);
  EXPECT_EQ(out.at("boats"), 2);
  EXPECT_EQ(out.at("classes"),
            json::parse(R"([{"id":"cls-alpha","name":"alpha"},{"id":"cls-blue","name":"Blue"}])"));
  EXPECT_EQ(out.at("selected_class_id"), "cls-blue");
  const json::array& marks = out.at("marks").as_array();
  ASSERT_EQ(marks.size(), 5u);
  EXPECT_EQ(marks[0],
            json::parse(R"({"uuid":")" + OFFSET +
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
  EXPECT_THAT(std::string(servers[0].as_string()),
              StartsWith(feed.url("/feed") + "?snapping=false&liveTime="));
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
  const std::string unplaced = serve(
      [](json::object& d) {
        const json::array items = d["mapItems"].as_array();
        d["mapItems"] = json::array{items[1], items[3]};  // the two marks without a position
      },
      "/unplaced.json");
  const std::string gpx = (dir / "marks.gpx").string();
  struct Case {
    const char* shows;
    int (*command)(const Args&);
    Args args;
    int status;
    std::string in_stderr;
  };
  // One row a line reads best here.
  // clang-format off
  const std::vector<Case> cases = {
      {"inspect without a link", cli::run_inspect, {}, cli::EXIT_USAGE, "usage:"},
      {"inspect with an unknown option", cli::run_inspect, {url, "--verbose"}, cli::EXIT_USAGE, "unknown option --verbose"},
      {"inspect with --class but no value", cli::run_inspect, {url, "--class"}, cli::EXIT_USAGE, "needs a value"},
      {"inspect with link options", cli::run_inspect, {url, "--host", "h"}, cli::EXIT_USAGE, "unknown option --host"},
      {"inspect of text without a link", cli::run_inspect, {"no link here"}, cli::EXIT_FAILED,
       "Could not extract a race JSON URL from the provided URL."},
      {"inspect of a missing document", cli::run_inspect, {server.url("/gone.json")}, cli::EXIT_FAILED,
       "Failed to fetch race JSON: HTTP 404 Not Found fetching race JSON."},
      {"inspect takes no -o", cli::run_inspect, {url, "-o"}, cli::EXIT_USAGE, "more than one LINK"},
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
      {"gpx without a link", cli::run_gpx, {"-o", gpx}, cli::EXIT_USAGE,
       "quaymark-cli gpx: LINK is missing\n\nQUAYMARK Lite headless tool"},
      {"gpx without -o", cli::run_gpx, {url}, cli::EXIT_USAGE, "quaymark-cli gpx: -o is required"},
      {"gpx with -o but no value", cli::run_gpx, {url, "-o"}, cli::EXIT_USAGE, "option -o needs a value"},
      {"gpx to an empty file name", cli::run_gpx, {url, "-o", ""}, cli::EXIT_USAGE, "-o needs a file name"},
      {"gpx with an unknown short option", cli::run_gpx, {url, "-x", "-o", gpx}, cli::EXIT_USAGE, "unknown option -x"},
      {"gpx with an unknown option", cli::run_gpx, {url, "--output", gpx}, cli::EXIT_USAGE, "unknown option --output"},
      {"gpx with link options", cli::run_gpx, {url, "-o", gpx, "--tx-port", port}, cli::EXIT_USAGE,
       "unknown option --tx-port"},
      {"gpx with two links", cli::run_gpx, {url, "-o", gpx, url}, cli::EXIT_USAGE, "more than one LINK"},
      {"gpx with --class but no value", cli::run_gpx, {url, "-o", gpx, "--class"}, cli::EXIT_USAGE,
       "option --class needs a value"},
      {"gpx of a missing document", cli::run_gpx, {server.url("/gone.json"), "-o", gpx}, cli::EXIT_FAILED, "HTTP 404"},
      {"gpx of a race without positions", cli::run_gpx, {unplaced, "-o", gpx}, cli::EXIT_FAILED,
       "No marks with positions to export."},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Captured io;
    EXPECT_EQ(c.command(c.args), c.status);
    EXPECT_THAT(io.err.text(), HasSubstr(c.in_stderr));
    if (c.status != cli::EXIT_LOADED) {
      EXPECT_EQ(io.out.text(), "");
    }
  }
  EXPECT_THAT(entries(dir), ::testing::IsEmpty()) << "a refused or failed gpx writes nothing";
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
              ElementsAre(ExpeditionUDP::create_course_sentence("TT"),
                          ExpeditionUDP::mark_sentence(0, "TT Start 1", 60.2, 5.1),
                          ExpeditionUDP::mark_sentence(1, "TT Start 2", 60.2, 5.2)));
  EXPECT_EQ(io.err.lines().back(), "Sent 2 course mark(s) to Expedition via UDP.");
  EXPECT_THAT(io.err.text(), ::testing::Not(HasSubstr("NMEA"))) << "without --nmea, no word of NMEA";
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
  EXPECT_THAT(io.err.text(), ::testing::Not(HasSubstr("NMEA"))) << "without --nmea, no word of NMEA";
  EXPECT_THAT(io.out.text(), ::testing::Not(HasSubstr("nmea")));
  EXPECT_TRUE(wait_until([&] { return feed.connections().back().ended; }));
}

TEST(CliHelp, VersionIsOneLineOnStandardOutput) {
  Captured io;
  const cli::ToolOutput output;
  EXPECT_EQ(cli::run_tool({"--version"}, output), cli::EXIT_LOADED);
  output.finish();
  EXPECT_EQ(io.out.text(), std::string("quaymark-cli ") + APP_VERSION + " (" +
                               feed_transport_text(built_feed_transport()) + ")\n");
  EXPECT_EQ(io.err.text(), "");
}

TEST(CliHelp, EveryCommandExplainsItselfOnStandardOutput) {
  struct Case {
    const char* command;
    std::vector<std::string> says;  // besides the usage line, the options and the exit statuses
  };
  const std::vector<Case> cases = {
      {"inspect", {"one JSON object", "--class CLASS_ID", "CLASS_ID is not one of its classes"}},
      {"push",
       {"--host HOST", "--tx-port PORT", "--rx-port PORT", "--class CLASS_ID", "--nmea OUTPUT",
        "udp:HOST:PORT", "tcp:PORT", "--nmea-talker XX", "--nmea-name-length N", "--nmea-decimals N"}},
      {"run",
       {"Ctrl-C (or SIGTERM) stops it", "--host HOST", "--rx-port PORT", "0  stopped by Ctrl-C or SIGTERM",
        "--nmea OUTPUT", "tcp:ADDRESS:PORT", "--nmea-talker XX"}},
      {"gpx", {"-o FILE", "--class CLASS_ID", "no mark has a\n     position"}},
      {"decode", {"'-' for standard input", "does not start with a feed record"}},
  };
  std::string usage;
  {
    Captured io;
    const cli::ToolOutput output;
    EXPECT_EQ(cli::run_tool({"--help"}, output), cli::EXIT_LOADED);
    output.finish();
    usage = io.out.text();
  }
  for (const auto& c : cases) {
    // The usage text gives every command's line, the same as its own help.
    const std::string help = cli::command_help_text(c.command);
    const std::string usage_line = help.substr(0, help.find('\n'));
    ASSERT_THAT(usage_line, StartsWith(std::string("usage: quaymark-cli ") + c.command));
    EXPECT_THAT(usage, HasSubstr("\n  " + usage_line.substr(7) + "\n"));
    EXPECT_THAT(usage, HasSubstr("\n  " + std::string(c.command) + " "));
    for (const Args& args : {Args{c.command, "--help"}, Args{c.command, "-h"},
                             Args{c.command, "http://127.0.0.1:9/race.json", "--help"}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      Captured io;
      const cli::ToolOutput output;
      EXPECT_EQ(cli::run_tool(args, output), cli::EXIT_LOADED);
      output.finish();
      EXPECT_EQ(io.out.text(), help);
      EXPECT_EQ(io.err.text(), "") << "the help fetches nothing";
    }
    for (const auto& said : c.says) EXPECT_THAT(help, HasSubstr(said)) << c.command;
    EXPECT_THAT(help, HasSubstr("\noptions:\n"));
    EXPECT_THAT(help, HasSubstr("\nexit status:\n  0  "));
    EXPECT_THAT(help, HasSubstr("\n  1  "));
    EXPECT_THAT(help, HasSubstr("\n  2  the command line was wrong\n"));
  }
}

TEST_F(CliTest, AnUnknownClassFailsWithTheRacesClassesAndSendsNothing) {
  const std::string url = serve();
  const std::string classless = serve([](json::object& d) { d.erase("classes"); }, "/classless.json");
  const std::string gpx = (dir / "marks.gpx").string();
  const std::string listed = "Unknown class 'x'. The race's classes: cls-alpha (alpha), cls-blue (Blue).";
  const std::string none = "Unknown class 'x'. The race has no classes.";
  struct Case {
    const char* shows;
    int (*command)(const Args&);
    Args args;
    std::string said;
  };
  auto with = [&](Args args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  };
  const std::vector<Case> cases = {
      {"inspect", cli::run_inspect, {url, "--class", "x"}, listed},
      {"push", cli::run_push, with(link_args(url), {"--class=x"}), listed},
      {"run", cli::run_run, with(link_args(url), {"--class", "x"}), listed},
      {"gpx", cli::run_gpx, {url, "--class", "x", "-o", gpx}, listed},
      {"inspect of a race without classes", cli::run_inspect, {classless, "--class", "x"}, none},
      {"push of a race without classes", cli::run_push, with(link_args(classless), {"--class", "x"}), none},
      {"a class id is matched exactly",
       cli::run_inspect,
       {url, "--class", "CLS-ALPHA"},
       "Unknown class 'CLS-ALPHA'. The race's classes: cls-alpha (alpha), cls-blue (Blue)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    Captured io;
    EXPECT_EQ(c.command(c.args), cli::EXIT_FAILED);
    const auto err = unstamped(io.err.lines());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "unstamped: " + c.said);
    EXPECT_EQ(io.out.text(), "");
  }
  // The link was never opened: nothing is on its way either.
  EXPECT_EQ(expedition.count(), 0u);
  EXPECT_THAT(entries(dir), ::testing::IsEmpty());
  EXPECT_EQ(feed.connections().size(), 0u);
}

TEST_F(CliTest, ManyClassesAreListedBounded) {
  const std::string url = serve([](json::object& d) {
    json::array classes;
    const std::string name(300, 'n');
    for (int i = 0; i < 500; ++i) {
      json::string id = "c";
      id.append(std::to_string(i));
      classes.push_back(json::object{{"UUID", id}, {"Name", name}});
    }
    d["classes"] = std::move(classes);
  });
  Captured io;
  EXPECT_EQ(cli::run_inspect({url, "--class", "x"}), cli::EXIT_FAILED);
  const std::string last = io.err.lines().back();
  EXPECT_THAT(last, StartsWith("Unknown class 'x'. The race's classes: c0 ("));
  EXPECT_THAT(last, ::testing::EndsWith(", \u2026 and 480 more."));
  EXPECT_LT(last.size(), 20u * 220u);
}

// A feed server that never lets the tool in: each attempt fails the same way, round after round.
TEST_F(CliTest, RunFoldsTheRoundsOfAFeedItCannotReach) {
  test::TestHttpServer refusing;  // answers the upgrade "404 Not Found"
  const std::string feed_url = "ws://127.0.0.1:" + std::to_string(refusing.port()) + "/feed";
  const std::string url =
      serve([&](json::object& d) { d["dataservers"] = json::array{json::value(feed_url)}; });
  Captured io;
  int status = -1;
  std::thread runner([&] { status = cli::run_run(link_args(url)); });
  // Three attempts: the second round has come whole, the third has begun.
  const bool retried = refusing.wait_for_requests(3, std::chrono::seconds(30));
  std::raise(SIGINT);
  runner.join();

  ASSERT_TRUE(retried);
  EXPECT_EQ(status, cli::EXIT_LOADED);
  const auto err = unstamped(io.err.lines());
  // The refusal of a whole round is printed once; the attempt that Ctrl-C cuts short may end
  // with a line of its own ("connection closed").
  const auto refused = [](const std::string& line) {
    return line.rfind("Failed ", 0) == 0 && line.find("HTTP 404") != std::string::npos;
  };
  const auto connecting = [](const std::string& line) { return line.rfind("Connecting to ", 0) == 0; };
  EXPECT_EQ(std::count_if(err.begin(), err.end(), refused), 1) << ::testing::PrintToString(err);
  EXPECT_LE(std::count_if(err.begin(), err.end(), connecting), 2) << ::testing::PrintToString(err);
  const auto count = std::find_if(
      err.begin(), err.end(), [](const std::string& line) { return line.rfind("\u2026 repeated ", 0) == 0; });
  ASSERT_NE(count, err.end()) << ::testing::PrintToString(err);
  // Plain texts, not a regular expression: GoogleTest's on Windows knows no alternatives.
  EXPECT_THAT(*count, ::testing::AnyOf("… repeated 1 time", "… repeated 2 times"));
  EXPECT_EQ(*(count - 1), "All servers unreachable.  Retrying in 3 s\u2026");
  EXPECT_EQ(err.back(), "Live updates stopped.");
}

// A race name that would clear the screen, forge a stamped status line, move back to its start
// and open a C1 control sequence; a mark name that would turn the terminal red.
const std::string FORGING_RACE =
    "Race \x1b[2J\n[12:00:00.000] Forged line\rback\xC2\x9B"
    "31m end";
const std::string FORGING_MARK = "Off\x1b[31mset";
// What Expedition sends back: a terminal title and a bell.
const std::string FORGING_REPLY =
    "#ACK,\x1b]0;title\x07"
    "done";

// No byte a terminal acts on besides the line ends: no C0 control, DEL or C1 control.
bool terminal_safe(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::uint16_t free_port() {
  test::UdpListener probe;  // the port is free again once the probe is gone
  return probe.port();
}

TEST_F(CliTest, OutsideTextIsShownEscapedOneMessageALine) {
  const std::string url = serve([](json::object& d) {
    d["raceName"] = FORGING_RACE;
    d["mapItems"].as_array()[2].as_object()["name"] = FORGING_MARK;
  });
  const std::uint16_t rx = free_port();
  // Runs `run` until Expedition's reply is printed.
  auto run_until_reply = [&](const Captured& io) {
    Args args = link_args(url);
    args.insert(args.end(), {"--rx-port", std::to_string(rx)});
    int status = -1;
    std::thread runner([&] { status = cli::run_run(args); });
    const bool linked = expedition.wait_for_bytes(test::course_line("TT"));
    if (linked) expedition.send_to(rx, FORGING_REPLY + "\r\n");
    EXPECT_TRUE(wait_until([&] { return io.out.text().find("#ACK,") != std::string::npos; }));
    std::raise(SIGINT);
    runner.join();
    EXPECT_TRUE(linked);
    return status;
  };
  struct Case {
    const char* shows;
    std::function<int(const Captured&)> command;
    std::vector<std::string> out_lines_with;  // each in one line of standard output
  };
  const std::vector<Case> cases = {
      {"inspect: the status lines; the JSON line reads back the names",
       [&](const Captured&) { return cli::run_inspect({url}); },
       {}},
      {"push: the status lines and the mark sentence",
       [&](const Captured&) { return cli::run_push(link_args(url)); },
       {"#M,0,TT_Off\\x1b[31mset,"}},
      {"run: stamped status lines and the line Expedition sent back",
       run_until_reply,
       {"#ACK,\\x1b]0;title\\x07done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    expedition.clear();
    Captured io;
    EXPECT_EQ(c.command(io), cli::EXIT_LOADED);

    const std::string out = io.out.text();
    const std::string err = io.err.text();
    EXPECT_TRUE(terminal_safe(out)) << out;
    EXPECT_TRUE(terminal_safe(err)) << err;
    const auto err_lines = io.err.lines();
    const auto loaded = std::find_if(err_lines.begin(), err_lines.end(), [](const std::string& line) {
      return line.find("Loaded: ") != std::string::npos;
    });
    ASSERT_NE(loaded, err_lines.end());
    EXPECT_THAT(*loaded, HasSubstr("Loaded: " + text::terminal_line(FORGING_RACE) + " \u2014 5 marks"));
    for (const auto& lines : {io.out.lines(), err_lines}) {
      for (const auto& line : lines) {
        EXPECT_THAT(line, ::testing::Not(StartsWith("[12:00:00.000] Forged"))) << "a forged line";
      }
    }
    for (const auto& wanted : c.out_lines_with) {
      const auto out_lines = io.out.lines();
      EXPECT_EQ(
          std::count_if(out_lines.begin(), out_lines.end(),
                        [&](const std::string& line) { return line.find(wanted) != std::string::npos; }),
          1)
          << wanted;
    }
  }
}

TEST_F(CliTest, InspectKeepsOutsideTextInItsOneJsonLine) {
  const std::string url = serve([](json::object& d) {
    d["raceName"] = FORGING_RACE + "\x7F";
    d["mapItems"].as_array()[2].as_object()["name"] = FORGING_MARK;
  });
  Captured io;

  ASSERT_EQ(cli::run_inspect({url}), cli::EXIT_LOADED);

  const auto lines = io.out.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(terminal_safe(lines[0])) << lines[0];
  EXPECT_THAT(
      lines[0],
      HasSubstr(R"("race_name":"Race \u001b[2J\n[12:00:00.000] Forged line\rback\u009b31m end\u007f")"));
  const json::object back = json::parse(lines[0]).as_object();
  EXPECT_EQ(back.at("race_name").as_string(), FORGING_RACE + "\x7F");
  EXPECT_EQ(back.at("marks").as_array()[0].at("display_name").as_string(), FORGING_MARK);
}

// The marks the window's export writes for the race loaded from `url`: each one with a position, in
// the marks table's order. Read through the forwarding core, not the tool.
std::vector<GpxWaypoint> window_export_marks(const std::string& url) {
  test::RecordedForwarder reference;
  EXPECT_TRUE(reference->load_race(url));
  std::vector<GpxWaypoint> marks;
  for (const auto& mark : reference.race().marks_list()) {
    const MarkPosition pos = reference.race().position_of(*mark);
    if (pos.has_position()) marks.push_back({mark->display_name, *pos.lat, *pos.lon, mark->is_static});
  }
  return marks;
}

TEST_F(CliTest, GpxWritesTheFileOfTheWindowsExportWhicheverClassIsChosen) {
  const std::string url = serve_with_escaped_name();
  const std::string expected = build_gpx_document(window_export_marks(url), native_line_end());
  const std::string path = (dir / "marks.gpx").string();

  for (const Args& class_args : {Args{}, Args{"--class", "cls-alpha"}, Args{"--class=cls-blue"}}) {
    SCOPED_TRACE(class_args.empty() ? "no class" : class_args.back());
    fs::remove(path);
    Args args = {url, "-o", path};
    args.insert(args.begin() + 1, class_args.begin(), class_args.end());
    Captured io;

    ASSERT_EQ(cli::run_gpx(args), cli::EXIT_LOADED);

    EXPECT_EQ(read_bytes(path), expected);
    EXPECT_EQ(io.out.text(), "");
    std::vector<std::string> lines = io.err.lines();
    // The alpha class's route resolves; the blue one (also the default) names an id that is nothing.
    const bool alpha = !class_args.empty() && class_args.back() == "cls-alpha";
    if (!alpha) {
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[2], "Course: 1 control point not found: 'no-such-item'");
      lines.erase(lines.begin() + 2);
    }
    EXPECT_THAT(lines, ElementsAre("Fetching race data…", StartsWith("Loaded: Harbour Race 3"),
                                   "Exported 3 mark(s) to " + path));
  }
  EXPECT_THAT(entries(dir), ElementsAre("marks.gpx")) << "no temporary file is left behind";
}

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

// Whether `tool` is a file in one of PATH's folders.
bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    std::error_code ignored;
    if (end > start && fs::is_regular_file(fs::path(folders.substr(start, end - start)) / tool, ignored))
      return true;
    start = end + 1;
  }
  return false;
}

// Standard output (and error) of a shell command, and whether it succeeded.
struct ToolRun {
  bool ok = false;
  std::string output;
};

ToolRun run_tool(const std::string& command) {
  ToolRun run;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  run.ok = pclose(pipe) == 0;
  return run;
}

TEST_F(CliTest, GpxFileIsValidGpxThatGpsBabelReadsBack) {
  if (!on_path("xmllint") || !on_path("gpsbabel")) GTEST_SKIP() << "xmllint or gpsbabel is not installed";
  const std::string url = serve_with_escaped_name();
  const std::string path = (dir / "marks.gpx").string();
  {
    Captured io;
    ASSERT_EQ(cli::run_gpx({url, "-o", path}), cli::EXIT_LOADED);
  }

  const ToolRun schema = run_tool("xmllint --noout --schema '" + std::string(QM_TEST_DATA_DIR) +
                                  "/gpx/gpx11.xsd' '" + path + "'");
  EXPECT_TRUE(schema.ok) << schema.output;

  // GPSBabel writes what it read as GPX again, on its standard output.
  const ToolRun babel = run_tool("gpsbabel -i gpx -f '" + path + "' -o gpx -F -");
  ASSERT_TRUE(babel.ok) << babel.output;
  namespace pt = boost::property_tree;
  pt::ptree tree;
  std::istringstream in(babel.output);
  pt::read_xml(in, tree);
  std::vector<GpxWaypoint> back;
  for (const auto& [tag, wpt] : tree.get_child("gpx")) {
    if (tag != "wpt") continue;
    back.push_back({wpt.get<std::string>("name"), wpt.get<double>("<xmlattr>.lat"),
                    wpt.get<double>("<xmlattr>.lon"), wpt.get<std::string>("type") == "static"});
  }
  const std::vector<GpxWaypoint> marks = window_export_marks(url);
  ASSERT_EQ(back.size(), marks.size());
  ASSERT_EQ(back.size(), 3u);
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(marks[i].name);
    EXPECT_EQ(back[i].name, marks[i].name);
    EXPECT_NEAR(back[i].lat, marks[i].lat, 5e-9);
    EXPECT_NEAR(back[i].lon, marks[i].lon, 5e-9);
    EXPECT_EQ(back[i].is_static, marks[i].is_static);
  }
  EXPECT_EQ(back[0].name, ESCAPED_NAME);
}

// A mark on the meridian of 180, or one that rounds to it, is written as -180: the schema wants a
// longitude below 180.
TEST_F(CliTest, GpxWritesTheAntimeridianAsMinus180) {
  if (!on_path("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const struct {
    double lon;
    const char* text;
  } cases[] = {{179.999999994, "179.99999999"},
               {179.999999996, "-180.00000000"},
               {180.0, "-180.00000000"},
               {-180.0, "-180.00000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string url = serve([&](json::object& d) {
      d["mapItems"].as_array()[2].as_object()["positionedItems"].as_array()[0].as_object()["lon"] = c.lon;
    });
    const std::string path = (dir / "marks.gpx").string();
    {
      Captured io;
      ASSERT_EQ(cli::run_gpx({url, "-o", path}), cli::EXIT_LOADED);
    }
    EXPECT_NE(read_bytes(path).find(std::string(" lon=\"") + c.text + "\">"), std::string::npos)
        << read_bytes(path);
    const ToolRun schema = run_tool("xmllint --noout --schema '" + std::string(QM_TEST_DATA_DIR) +
                                    "/gpx/gpx11.xsd' '" + path + "'");
    EXPECT_TRUE(schema.ok) << schema.output;
  }
}

TEST_F(CliTest, GpxReplacesAnExistingFileWholeAndKeepsItsPermissions) {
  const std::string url = serve();
  const fs::path path = dir / "old.gpx";
  std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // As the system holds them: Windows keeps only whether a file is read-only.
  const fs::perms perms = fs::status(path).permissions() & fs::perms::all;
  Captured io;

  ASSERT_EQ(cli::run_gpx({url, "-o", path.string()}), cli::EXIT_LOADED);

  EXPECT_EQ(read_bytes(path), build_gpx_document(window_export_marks(url), native_line_end()));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, perms);
  EXPECT_THAT(entries(dir), ElementsAre("old.gpx"));
}

TEST_F(CliTest, GpxThatCannotBeWrittenGivesTheSystemsReasonAndLeavesNothing) {
  const std::string url = serve();
  const fs::path plain = dir / "plain";
  std::ofstream(plain, std::ios::binary) << "not a folder";
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  const struct {
    const char* what;
    fs::path path;
    int reason;
  } cases[] = {
      {"a folder that does not exist", dir / "missing" / "marks.gpx", ENOENT},
      // Windows says a path through a file is not found.
      {"a path whose folder is a file", plain / "marks.gpx", WINDOWS ? ENOENT : ENOTDIR},
      {"a path that is a folder", folder, EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Captured io;
    EXPECT_EQ(cli::run_gpx({url, "-o", c.path.string()}), cli::EXIT_FAILED);
    EXPECT_EQ(io.err.lines().back(),
              "Could not write " + c.path.string() + ": " + std::generic_category().message(c.reason));
    EXPECT_EQ(io.out.text(), "");
  }
  EXPECT_THAT(entries(dir), ElementsAre("folder", "plain"));
  EXPECT_THAT(entries(folder), ::testing::IsEmpty());
  EXPECT_EQ(read_bytes(plain), "not a folder");
}

#ifndef _WIN32
// The system stops the write midway (a file size limit below the document's size), as a full disk
// would.
TEST_F(CliTest, GpxThatFailsMidWriteKeepsTheOldFileWhole) {
  const std::string url = serve();
  const fs::path path = dir / "marks.gpx";
  std::ofstream(path, std::ios::binary) << "older export";
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 100;
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int status = -1;
  std::vector<std::string> err;
  {
    Captured io;
    status = cli::run_gpx({url, "-o", path.string()});
    err = io.err.lines();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(status, cli::EXIT_FAILED);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "Could not write " + path.string() + ": " + std::generic_category().message(EFBIG));
  EXPECT_EQ(read_bytes(path), "older export");
  EXPECT_THAT(entries(dir), ElementsAre("marks.gpx"));
}
#endif

TEST_F(CliTest, GpxIntoAFolderWithoutWritePermissionKeepsTheOldFile) {
  const std::string url = serve();
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  std::ofstream(locked / "marks.gpx", std::ios::binary) << "older export";
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  if (std::ofstream probe(locked / "probe"); probe)
    GTEST_SKIP() << "this account writes through folder permissions";
  Captured io;

  EXPECT_EQ(cli::run_gpx({url, "-o", (locked / "marks.gpx").string()}), cli::EXIT_FAILED);

  EXPECT_EQ(io.err.lines().back(), "Could not write " + (locked / "marks.gpx").string() + ": " +
                                       std::generic_category().message(EACCES));
  EXPECT_EQ(read_bytes(locked / "marks.gpx"), "older export");
  EXPECT_THAT(entries(locked), ElementsAre("marks.gpx"));
}

}  // namespace
}  // namespace quaymark
