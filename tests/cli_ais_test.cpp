// The tool's --ais output beside Expedition: a push to two local UDP listeners under the MID asked
// for, read back by gpsdecode and printed tagged "ais", and the refused command lines.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ais_test_support.hpp"
#include "cli/commands.hpp"
#include "forwarder_test_support.hpp"
#include "support/captured_output.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using cli::Args;
using ::testing::Contains;
using ::testing::ElementsAre;

const std::regex STAMPED(R"(\[\d\d:\d\d:\d\d\.\d{3}\] (.*))");

class CliAisTest : public ::testing::Test {
 protected:
  std::string serve() {
    json::object document = test::race_fixture();
    document["dataservers"] = json::array{json::value(feed.url("/feed"))};
    server.route("/race.json", test::ok_body(json::serialize(document)));
    return server.url("/race.json");
  }

  test::TestHttpServer server;
  test::WsTestServer feed;
  test::UdpListener expedition;
};

TEST_F(CliAisTest, PushSendsEachCourseMarkToEveryOutputUnderTheMidAskedFor) {
  if (!test::GPSDECODE_RUNS) GTEST_SKIP() << test::NO_GPSDECODE;
  test::UdpListener first;
  test::UdpListener second;
  const Args args = {serve(),
                     "--host",
                     "127.0.0.1",
                     "--tx-port",
                     std::to_string(expedition.port()),
                     "--class",
                     "cls-alpha",
                     "--ais",
                     "udp:127.0.0.1:" + std::to_string(first.port()),
                     "--ais-mid",
                     "235",
                     "--ais",
                     "udp:127.0.0.1:" + std::to_string(second.port())};
  test::CapturedOutput io;
  ASSERT_EQ(cli::run_push(args), cli::EXIT_LOADED);

  std::vector<std::vector<json::object>> decoded;
  for (test::UdpListener* listener : {&first, &second}) {
    ASSERT_TRUE(listener->wait_for_count(2));
    decoded.push_back(test::gpsdecode(test::sentences(*listener)));
    ASSERT_EQ(decoded.back().size(), 2u);
    EXPECT_EQ(decoded.back()[0].at("name").as_string(), "START 1");
    EXPECT_EQ(decoded.back()[1].at("name").as_string(), "START 2");
    for (const auto& m : decoded.back()) {
      EXPECT_EQ(m.at("mmsi").to_number<std::int64_t>() / 1000, 992356);  // 99, MID 235, 6
      EXPECT_TRUE(m.at("virtual_aid").as_bool());
    }
  }
  // A mark has one number whichever output it reaches.
  EXPECT_EQ(decoded[0][0].at("mmsi"), decoded[1][0].at("mmsi"));
  EXPECT_EQ(decoded[0][1].at("mmsi"), decoded[1][1].at("mmsi"));

  std::vector<std::string> printed;
  for (const auto& line : io.out.lines()) {
    std::smatch m;
    if (std::regex_match(line, m, STAMPED) && m[1].str().rfind("ais ", 0) == 0)
      printed.push_back(m[1].str().substr(4));
  }
  std::vector<std::string> sent;
  for (const auto& sentence : test::sentences(first)) sent.push_back(sentence.substr(0, sentence.size() - 2));
  for (const auto& sentence : test::sentences(second))
    sent.push_back(sentence.substr(0, sentence.size() - 2));
  EXPECT_THAT(printed, ::testing::UnorderedElementsAreArray(sent));
  const auto err = io.err.lines();
  EXPECT_THAT(err, Contains("AIS output: UDP 127.0.0.1:" + std::to_string(first.port()) + "."));
  EXPECT_EQ(std::count(err.begin(), err.end(), "AIS: sent 2 mark(s) as aids to navigation."), 2);
}

TEST_F(CliAisTest, RefusedCommandLinesSayWhy) {
  const std::string url = serve();
  const std::string forms = "--ais must be udp:HOST:PORT, tcp:PORT or tcp:ADDRESS:PORT";
  struct Case {
    const char* command;
    Args ais;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"push", {"--ais", "udp:127.0.0.1"}, forms},
      {"push", {"--ais", "serial:/dev/ttyUSB0"}, forms},
      {"run", {"--ais", "tcp:port"}, forms},
      {"push", {"--ais", "udp:127.0.0.1:0"}, "--ais PORT must be a port number from 1 to 65535"},
      {"push", {"--ais"}, "option --ais needs a value"},
      {"push", {"--ais", "tcp:10110", "--ais-mid", "199"}, "--ais-mid must be a number from 200 to 799"},
      {"push", {"--ais", "tcp:10110", "--ais-mid", "GB"}, "--ais-mid must be a number from 200 to 799"},
      {"run", {"--ais-mid", "235"}, "--ais-mid needs --ais"},
      {"push", {"--ais", "tcp:10110", "--ais", "tcp:10110"}, "--ais tcp:10110 is given twice"},
      {"inspect", {"--ais", "tcp:10110"}, "unknown option --ais"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + ::testing::PrintToString(c.ais));
    Args line = {c.command, url};
    if (std::string(c.command) != "inspect")
      line.insert(line.end(), {"--host", "127.0.0.1", "--tx-port", std::to_string(expedition.port())});
    line.insert(line.end(), c.ais.begin(), c.ais.end());
    test::CapturedOutput io;
    const cli::ToolOutput output;
    EXPECT_EQ(cli::run_tool(line, output), cli::EXIT_USAGE);
    output.finish();
    const auto err = io.err.lines();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.front(), "quaymark-cli " + std::string(c.command) + ": " + c.error);
  }
  EXPECT_EQ(server.request_count(), 0u) << "a refused command line loads nothing";
}

}  // namespace
}  // namespace quaymark
