// The tool's --nmea output beside Expedition: push over UDP to a local listener, run with a TCP
// client of the tool's server, several outputs at once, the refused command lines, and NMEA
// outputs that fail.
#include <algorithm>
#include <csignal>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/quiet_includes_end.hpp"

#include "cli/commands.hpp"
#include "forwarder_test_support.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "outputs/nmea/nmea_sentences.hpp"
#include "platform/threads.hpp"
#include "support/captured_output.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;
using cli::Args;
using test::wait_until;
using test::WINDWARD;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

using Captured = test::CapturedOutput;

const std::regex STAMPED(R"(\[\d\d:\d\d:\d\d\.\d{3}\] (.*))");

// The stamped lines of standard output whose sentence is tagged "nmea", without stamp, tag and
// line end; and the others, without their stamp.
struct OutLines {
  std::vector<std::string> nmea;
  std::vector<std::string> other;
};
OutLines split_out(const std::vector<std::string>& lines) {
  OutLines out;
  for (const auto& line : lines) {
    std::smatch m;
    const std::string text = std::regex_match(line, m, STAMPED) ? m[1].str() : "unstamped: " + line;
    if (text.rfind("nmea ", 0) == 0) {
      out.nmea.push_back(text.substr(5));
    } else {
      out.other.push_back(text);
    }
  }
  return out;
}

std::string unframed(std::string sentence) {
  while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) sentence.pop_back();
  return sentence;
}

std::vector<std::string> received(const test::UdpListener& listener) {
  std::vector<std::string> out;
  for (const auto& d : listener.datagrams()) out.push_back(d.bytes);
  return out;
}

// A TCP port that was free a moment ago (a server the test starts and stops at once).
unsigned short free_tcp_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// A client of the tool's NMEA server that reads on a named thread until the connection ends.
class NmeaClient {
 public:
  // Tries to connect until the server listens; false when it never did in time.
  bool connect(unsigned short port) {
    return wait_until([&] {
      boost::system::error_code ec;
      socket_.close(ec);
      socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
      return !ec;
    });
  }
  void read_in_background() {
    reader_ = BackgroundThread::start("NmeaCliReader", [this] {
      char buffer[4096];
      for (;;) {
        boost::system::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
        if (ec) break;
        std::lock_guard lock(mutex_);
        text_.append(buffer, n);
      }
    });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
  BackgroundThread reader_;
  std::mutex mutex_;
  std::string text_;
};

class CliNmeaTest : public ::testing::Test {
 protected:
  std::string serve() {
    json::object document = test::race_fixture();
    document["dataservers"] = json::array{json::value(feed.url("/feed"))};
    server.route("/race.json", test::ok_body(json::serialize(document)));
    return server.url("/race.json");
  }
  Args push_args(const std::string& nmea, Args more = {}) {
    Args args = {serve(),   "--host",    "127.0.0.1", "--tx-port", std::to_string(expedition.port()),
                 "--class", "cls-alpha", "--nmea",    nmea};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  test::TestHttpServer server;
  test::WsTestServer feed;
  test::UdpListener expedition;
};

// The alpha class's course: the two start marks have positions, the windward mark none yet.
const std::vector<std::string> EXPEDITION_PUSH = {test::course_line("TT"),
                                                  test::mark_line(0, "TT Start 1", 60.2, 5.1),
                                                  test::mark_line(1, "TT Start 2", 60.2, 5.2)};

TEST_F(CliNmeaTest, PushSendsTheWaypointsThenTheRouteOverUdpAndPrintsThemTagged) {
  test::UdpListener receiver;
  const std::vector<std::string> nmea = [] {
    std::vector<std::string> out = {nmea::framed("GPWPL,6012.000,N,00506.000,E,START1"),
                                    nmea::framed("GPWPL,6012.000,N,00512.000,E,START2")};
    // The course finishes at its start line: the route rounds it twice.
    for (auto& rte : nmea::route_sentences({}, "TT", {"START1", "START2", "START1", "START2"}))
      out.push_back(rte);
    return out;
  }();
  // An address, and a name the tool waits for before its first send.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    receiver.clear();
    expedition.clear();
    Captured io;

    ASSERT_EQ(cli::run_push(push_args("udp:" + host + ":" + std::to_string(receiver.port()))),
              cli::EXIT_LOADED);

    ASSERT_TRUE(receiver.wait_for_count(nmea.size()));
    EXPECT_THAT(received(receiver), ElementsAreArray(nmea));
    ASSERT_TRUE(expedition.wait_for_count(3));
    EXPECT_THAT(received(expedition), ElementsAreArray(EXPEDITION_PUSH));
    const OutLines out = split_out(io.out.lines());
    std::vector<std::string> printed;
    for (const auto& sentence : nmea) printed.push_back(unframed(sentence));
    EXPECT_THAT(out.nmea, ElementsAreArray(printed));
    // The Expedition lines are as without --nmea.
    EXPECT_THAT(out.other, ElementsAre(ExpeditionUDP::create_course_sentence("TT"),
                                       ExpeditionUDP::mark_sentence(0, "TT Start 1", 60.2, 5.1),
                                       ExpeditionUDP::mark_sentence(1, "TT Start 2", 60.2, 5.2)));
    const auto err = io.err.lines();
    EXPECT_THAT(
        err, ::testing::Contains("NMEA output: UDP " + host + ":" + std::to_string(receiver.port()) + "."));
    EXPECT_THAT(err, ::testing::Contains("Sent 2 course mark(s) to Expedition via UDP."));
    EXPECT_EQ(err.back(), "NMEA: sent 2 waypoint(s) and the route TT.");
    EXPECT_THAT(io.err.text(), Not(HasSubstr("NMEA error")));
  }
}

TEST_F(CliNmeaTest, RunServesTcpClientsTheLiveMovesInTheChosenFormat) {
  const unsigned short port = free_tcp_port();
  const std::string url = serve();
  const Args args = {url,
                     "--host",
                     "127.0.0.1",
                     "--tx-port",
                     std::to_string(expedition.port()),
                     "--nmea",
                     "tcp:127.0.0.1:" + std::to_string(port),
                     "--nmea-talker",
                     "II",
                     "--nmea-name-length",
                     "8",
                     "--nmea-decimals=2"};
  Captured io;
  int status = -1;
  std::thread runner([&] { status = cli::run_run(args); });

  NmeaClient client;
  const bool connected = client.connect(port);
  if (connected) client.read_in_background();
  // The history ends only once the client is in, so the push after it reaches the client too.
  const bool admitted = connected && wait_until([&] {
                          return io.err.text().find("NMEA TCP client connected: ") != std::string::npos;
                        });
  const bool subscribed = admitted && wait_until([&] {
                            auto conns = feed.connections();
                            return !conns.empty() && conns.back().texts.size() >= 10;
                          });
  if (subscribed)
    feed.send_binary(test::FrameBuilder().end_stored_data(26).mark(WINDWARD, 60.3, 5.3, 1000).take());
  const std::string windward = nmea::framed("IIWPL,6018.00,N,00518.00,E,WINDWARD");
  const bool moved =
      subscribed && wait_until([&] {
        const std::string text = client.text();
        return text.find(windward) != std::string::npos && text.find("$IIRTE,") != std::string::npos;
      });
  std::raise(SIGINT);
  runner.join();

  ASSERT_TRUE(connected);
  ASSERT_TRUE(admitted) << io.err.text();
  ASSERT_TRUE(subscribed);
  EXPECT_TRUE(moved) << client.text();
  EXPECT_EQ(status, cli::EXIT_LOADED);
  EXPECT_THAT(client.text(), HasSubstr(nmea::framed("IIWPL,6015.00,N,00503.00,E,OFFSET")));
  const OutLines out = split_out(io.out.lines());
  EXPECT_THAT(out.nmea, ::testing::Contains(unframed(windward)));
  EXPECT_TRUE(expedition.wait_for_bytes(test::mark_line(1, "TT Windward", 60.3, 5.3)));
  const auto err = split_out(io.err.lines()).other;
  EXPECT_THAT(err, ::testing::Contains("NMEA output: TCP port " + std::to_string(port) + "."));
  EXPECT_EQ(err.back(), "Live updates stopped.");
}

// Each --nmea is an output of its own: two UDP listeners get the same course, each sentence
// printed once per output that sent it, and each output says its summary.
TEST_F(CliNmeaTest, PushSendsTheCourseToEveryNmeaOutputGiven) {
  test::UdpListener first;
  test::UdpListener second;
  std::vector<std::string> nmea = {nmea::framed("GPWPL,6012.000,N,00506.000,E,START1"),
                                   nmea::framed("GPWPL,6012.000,N,00512.000,E,START2")};
  // The course finishes at its start line: the route rounds it twice.
  for (auto& rte : nmea::route_sentences({}, "TT", {"START1", "START2", "START1", "START2"}))
    nmea.push_back(rte);
  Captured io;

  ASSERT_EQ(cli::run_push(push_args("udp:127.0.0.1:" + std::to_string(first.port()),
                                    {"--nmea", "udp:127.0.0.1:" + std::to_string(second.port())})),
            cli::EXIT_LOADED);

  for (const test::UdpListener* receiver : {&first, &second}) {
    ASSERT_TRUE(receiver->wait_for_count(nmea.size()));
    EXPECT_THAT(received(*receiver), ElementsAreArray(nmea));
  }
  ASSERT_TRUE(expedition.wait_for_count(3));
  EXPECT_THAT(received(expedition), ElementsAreArray(EXPEDITION_PUSH)) << "Expedition hears the course once";
  const OutLines out = split_out(io.out.lines());
  for (const auto& sentence : nmea) {
    EXPECT_EQ(std::count(out.nmea.begin(), out.nmea.end(), unframed(sentence)), 2) << sentence;
  }
  EXPECT_EQ(out.other.size(), 3u);
  const auto err = io.err.lines();
  for (const test::UdpListener* receiver : {&first, &second}) {
    EXPECT_THAT(err,
                ::testing::Contains("NMEA output: UDP 127.0.0.1:" + std::to_string(receiver->port()) + "."));
  }
  EXPECT_EQ(std::count(err.begin(), err.end(), "NMEA: sent 2 waypoint(s) and the route TT."), 2);
}

// NMEA over UDP and a TCP server together, in the chosen format: a live move reaches the UDP
// listener and the TCP client alike.
TEST_F(CliNmeaTest, RunFeedsAUdpListenerAndATcpClientTogether) {
  test::UdpListener receiver;
  const unsigned short port = free_tcp_port();
  const Args args = {serve(),
                     "--host",
                     "127.0.0.1",
                     "--tx-port",
                     std::to_string(expedition.port()),
                     "--nmea",
                     "udp:127.0.0.1:" + std::to_string(receiver.port()),
                     "--nmea",
                     "tcp:127.0.0.1:" + std::to_string(port),
                     "--nmea-talker",
                     "II",
                     "--nmea-name-length=8"};
  Captured io;
  int status = -1;
  std::thread runner([&] { status = cli::run_run(args); });

  NmeaClient client;
  const bool connected = client.connect(port);
  if (connected) client.read_in_background();
  const bool admitted = connected && wait_until([&] {
                          return io.err.text().find("NMEA TCP client connected: ") != std::string::npos;
                        });
  const bool subscribed = admitted && wait_until([&] {
                            auto conns = feed.connections();
                            return !conns.empty() && conns.back().texts.size() >= 10;
                          });
  if (subscribed)
    feed.send_binary(test::FrameBuilder().end_stored_data(26).mark(WINDWARD, 60.3, 5.3, 1000).take());
  const std::string windward = nmea::framed("IIWPL,6018.000,N,00518.000,E,WINDWARD");
  const bool over_tcp =
      subscribed && wait_until([&] { return client.text().find(windward) != std::string::npos; });
  const bool over_udp = subscribed && receiver.wait_for_bytes(windward);
  std::raise(SIGINT);
  runner.join();

  ASSERT_TRUE(admitted) << io.err.text();
  ASSERT_TRUE(subscribed);
  EXPECT_TRUE(over_tcp) << client.text();
  EXPECT_TRUE(over_udp);
  EXPECT_EQ(status, cli::EXIT_LOADED);
  EXPECT_THAT(client.text(), HasSubstr("$IIRTE,"));
  const auto err = split_out(io.err.lines()).other;
  EXPECT_THAT(err,
              ::testing::Contains("NMEA output: UDP 127.0.0.1:" + std::to_string(receiver.port()) + "."));
  EXPECT_THAT(err, ::testing::Contains("NMEA output: TCP port " + std::to_string(port) + "."));
}

TEST_F(CliNmeaTest, CommandLinesThatAreRefused) {
  const std::string url = serve();
  const std::string tx = std::to_string(expedition.port());
  const std::string forms = "--nmea must be udp:HOST:PORT, tcp:PORT or tcp:ADDRESS:PORT";
  const std::string port_range = "--nmea PORT must be a port number from 1 to 65535";
  struct Case {
    const char* command;
    Args nmea;
    std::string error;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"push", {"--nmea", "udp:127.0.0.1"}, forms},
      {"push", {"--nmea", "serial:/dev/ttyUSB0"}, forms},
      {"push", {"--nmea", "UDP:127.0.0.1:10110"}, forms},
      {"push", {"--nmea", "udp::10110"}, forms},
      {"push", {"--nmea", "tcp:"}, forms},
      {"push", {"--nmea", "tcp:port"}, forms},
      {"push", {"--nmea", "tcp:-1"}, forms},
      {"push", {"--nmea", "udp:127.0.0.1:0"}, port_range},
      {"push", {"--nmea", "tcp:70000"}, port_range},
      {"push", {"--nmea", "tcp:127.0.0.1:99999999999"}, port_range},
      {"push", {"--nmea"}, "option --nmea needs a value"},
      {"push", {"--nmea", "tcp:10110", "--nmea-talker", "gp"},
       "--nmea-talker: The NMEA talker id must be two upper-case letters (A to Z)."},
      {"push", {"--nmea", "tcp:10110", "--nmea-talker=GPS"},
       "--nmea-talker: The NMEA talker id must be two upper-case letters (A to Z)."},
      {"push", {"--nmea", "tcp:10110", "--nmea-name-length", "2"},
       "--nmea-name-length: The NMEA waypoint name length must be 4 to 20 characters."},
      {"push", {"--nmea", "tcp:10110", "--nmea-name-length", "six"}, "--nmea-name-length must be a number from 4 to 20"},
      {"push", {"--nmea", "tcp:10110", "--nmea-decimals", "5"},
       "--nmea-decimals: The NMEA decimals of minutes must be 2 to 4."},
      {"push", {"--nmea", "tcp:10110", "--nmea-decimals="}, "--nmea-decimals must be a number from 2 to 4"},
      {"push", {"--nmea-talker", "II"}, "--nmea-talker needs --nmea"},
      {"run", {"--nmea-decimals", "2", "--nmea-name-length", "8"}, "--nmea-decimals needs --nmea"},
      {"run", {"--nmea", "udp:127.0.0.1"}, forms},
      {"inspect", {"--nmea", "tcp:10110"}, "unknown option --nmea"},
      // An output given twice would get every sentence twice; the options of all go once.
      {"push", {"--nmea", "tcp:10110", "--nmea", "tcp:10110"}, "--nmea tcp:10110 is given twice"},
      {"run", {"--nmea", "udp:127.0.0.1:9", "--nmea=udp:127.0.0.1:9"}, "--nmea udp:127.0.0.1:9 is given twice"},
      {"push", {"--nmea", "tcp:10110", "--nmea", "udp:127.0.0.1:9", "--nmea-talker", "II", "--nmea-talker", "GP"},
       "--nmea-talker may be given only once"},
      {"push", {"--signalk", "http://boat:3000", "--signalk", "http://boat:3000/"},
       "--signalk http://boat:3000 is given twice"},
      {"push", {"--signalk", "http://boat:3000", "--signalk", "boat:3000"},
       "--signalk: The Signal K server's address must look like http://192.168.1.10:3000."},
      {"push", {"--host", "127.0.0.2"}, "--host may be given only once"},
      {"run", {"--tx-port", "10111"}, "--tx-port may be given only once"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + ::testing::PrintToString(c.nmea));
    Args args = {url};
    if (std::string(c.command) != "inspect")
      args.insert(args.end(), {"--host", "127.0.0.1", "--tx-port", tx});
    args.insert(args.end(), c.nmea.begin(), c.nmea.end());
    Captured io;
    const cli::ToolOutput output;
    Args line = {c.command};
    line.insert(line.end(), args.begin(), args.end());
    EXPECT_EQ(cli::run_tool(line, output), cli::EXIT_USAGE);
    output.finish();
    const auto err = io.err.lines();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.front(), "quaymark-cli " + std::string(c.command) + ": " + c.error);
    EXPECT_EQ(io.out.text(), "");
  }
  EXPECT_EQ(server.request_count(), 0u) << "a refused command line loads nothing";
  EXPECT_EQ(expedition.count(), 0u);
}

TEST_F(CliNmeaTest, ANmeaOutputThatFailsNeverStopsTheExpeditionSends) {
  const std::string refusing = std::to_string(test::UdpListener().port());  // nobody listens there now
  const std::string no_client = "tcp:127.0.0.1:" + std::to_string(free_tcp_port());
  struct Case {
    const char* shows;
    std::string nmea;
    std::string error;  // in standard error, or "" for none told
  };
  const std::vector<Case> cases = {
      {"a UDP port nobody listens on", "udp:127.0.0.1:" + refusing, ""},
      {"an IPv6 host", "udp:::1:10110",
       "NMEA error sending waypoint 'Start 1': host '::1' is an IPv6 address; NMEA sends over IPv4 only"},
      {"a TCP server without clients", no_client,
       "NMEA error sending waypoint 'Start 1': no client is connected to TCP port " + no_client.substr(14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    expedition.clear();
    Captured io;

    EXPECT_EQ(cli::run_push(push_args(c.nmea)), cli::EXIT_LOADED);

    ASSERT_TRUE(expedition.wait_for_count(3));
    EXPECT_THAT(received(expedition), ElementsAreArray(EXPEDITION_PUSH));
    const OutLines out = split_out(io.out.lines());
    EXPECT_EQ(out.other.size(), 3u);
    EXPECT_THAT(io.err.lines(), ::testing::Contains("Sent 2 course mark(s) to Expedition via UDP."));
    if (!c.error.empty()) {
      EXPECT_THAT(io.err.lines(), ::testing::Contains(c.error));
      EXPECT_THAT(out.nmea, ::testing::IsEmpty()) << "a sentence that did not go out is not printed";
      EXPECT_EQ(io.err.lines().back(), "NMEA: sent 0 waypoint(s) and no route.");
    }
  }
}

TEST_F(CliNmeaTest, ATcpPortThatIsTakenFailsBeforeAnythingIsSent) {
  asio::io_context io_context;
  tcp::acceptor taken(io_context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  Captured io;

  EXPECT_EQ(cli::run_push(push_args("tcp:127.0.0.1:" + std::to_string(taken.local_endpoint().port()))),
            cli::EXIT_FAILED);

  ASSERT_FALSE(io.err.lines().empty());
  EXPECT_THAT(io.err.lines().back(), ::testing::StartsWith("Could not open the NMEA output: "));
  EXPECT_EQ(io.out.text(), "");
  EXPECT_EQ(expedition.count(), 0u);
}

}  // namespace
}  // namespace quaymark
