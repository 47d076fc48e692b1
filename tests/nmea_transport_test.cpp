// The NMEA output's transports against local peers: UDP to a listener (and to the loopback
// broadcast address only when allowed), and the TCP server with a client that never reads and
// clients that join after the course was sent.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "outputs/nmea/nmea_sentences.hpp"
#include "outputs/nmea/nmea_tcp_server.hpp"
#include "outputs/nmea/nmea_udp.hpp"
#include "platform/threads.hpp"
#include "support/tcp_reader.hpp"
#include "support/udp_listener.hpp"
#include "support/wait.hpp"

namespace quaymark {
namespace {

using test::TcpReader;
using test::UdpListener;
using test::wait_until;

const std::string MARKER = "$marker\r\n";

std::string wpl(int i) {
  return *nmea::waypoint_sentence({}, 50.0 + i * 1e-4, -1.0, "W" + std::to_string(i % 1000));
}

TEST(NmeaUdp, SendsEachSentenceAsOneDatagram) {
  UdpListener receiver;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    receiver.clear();
    auto link = NmeaUdp::create(host, receiver.port());
    ASSERT_TRUE(link->wait_resolved(test::WAIT));
    EXPECT_EQ(link->description(), "UDP " + host + ":" + std::to_string(receiver.port()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link->send(wpl(i)), std::nullopt);
    ASSERT_TRUE(receiver.wait_for_count(3));
    std::vector<std::string> got;
    for (const auto& d : receiver.datagrams()) got.push_back(d.bytes);
    EXPECT_THAT(got, ::testing::ElementsAre(wpl(0), wpl(1), wpl(2)));
  }
}

TEST(NmeaUdp, ASendThatCannotGoOutIsAnError) {
  EXPECT_EQ(NmeaUdp::create("127.0.0.1", 0)->send(wpl(1)), "UDP port 0 is not a port number (1 to 65535)");
  EXPECT_EQ(NmeaUdp::create("::1", 10110)->send(wpl(1)),
            "host '::1' is an IPv6 address; NMEA sends over IPv4 only");
  UdpListener receiver;
  auto link = NmeaUdp::create("127.0.0.1", receiver.port());
  link->close();
  EXPECT_EQ(link->send(wpl(1)), "the NMEA UDP output is closed");
}

// The loopback network's broadcast address stays on this machine.
TEST(NmeaUdp, BroadcastGoesOutOnlyWhenAllowed) {
  UdpListener receiver("0.0.0.0");
  auto refused = NmeaUdp::create("127.255.255.255", receiver.port(), false);
  EXPECT_NE(refused->send("$refused\r\n"), std::nullopt);
  auto allowed = NmeaUdp::create("127.255.255.255", receiver.port(), true);
  EXPECT_EQ(allowed->send("$allowed\r\n"), std::nullopt);
  ASSERT_TRUE(receiver.wait_for_count(1));
  // Both sockets are the same apart from the option, and only the allowed one's datagram came.
  ASSERT_TRUE(allowed->send("$marker\r\n") == std::nullopt);
  ASSERT_TRUE(receiver.wait_for_count(2));
  EXPECT_EQ(receiver.datagrams()[0].bytes, "$allowed\r\n");
  EXPECT_EQ(receiver.datagrams()[1].bytes, "$marker\r\n");
}

TEST(NmeaTcpServer, ASlowClientIsDroppedAndTheOtherGetsEverything) {
  std::mutex events_mutex;
  std::vector<std::string> events;
  NmeaTcpOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  auto server = NmeaTcpServer::create(options, [&](const std::string& text) {
    std::lock_guard lock(events_mutex);
    events.push_back(text);
  });
  const unsigned short port = server->port();
  EXPECT_EQ(server->description(), "TCP port " + std::to_string(port));
  EXPECT_EQ(server->send(wpl(0)), "no client is connected to TCP port " + std::to_string(port));

  TcpReader reading(port);
  TcpReader stuck(port, true);
  ASSERT_TRUE(wait_until([&] { return server->client_count() == 2; }));
  reading.read_in_background();

  // Bursts the reading client keeps up with; the stuck one falls further behind each time.
  std::string sent;
  int i = 0;
  while (server->client_count() == 2 && i < 400'000) {
    for (int burst = 0; burst < 100; ++burst, ++i) {
      const std::string sentence = wpl(i);
      ASSERT_EQ(server->send(sentence), std::nullopt);
      sent += sentence;
    }
    ASSERT_TRUE(wait_until([&] { return reading.text().size() == sent.size(); }));
  }
  ASSERT_EQ(server->client_count(), 1u);
  for (int burst = 0; burst < 10; ++burst, ++i) {
    const std::string sentence = wpl(i);
    ASSERT_EQ(server->send(sentence), std::nullopt);
    sent += sentence;
  }
  ASSERT_TRUE(wait_until([&] { return reading.text().size() == sent.size(); }));
  EXPECT_EQ(reading.text(), sent);

  // The stuck client got a beginning of the stream, whole sentences in order, then the end.
  stuck.read_in_background();
  ASSERT_TRUE(wait_until([&] { return stuck.ended(); }));
  const std::string partial = stuck.text();
  EXPECT_LT(partial.size(), sent.size());
  EXPECT_EQ(sent.compare(0, partial.size(), partial), 0);

  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(events_mutex);
    return events.size() >= 3;
  }));
  std::lock_guard lock(events_mutex);
  EXPECT_THAT(events[0], ::testing::StartsWith("NMEA TCP client connected: 127.0.0.1:"));
  EXPECT_THAT(events[1], ::testing::StartsWith("NMEA TCP client connected: 127.0.0.1:"));
  // Not a regular expression: GoogleTest's on Windows knows no character classes.
  EXPECT_THAT(events[2], ::testing::AllOf(::testing::StartsWith("NMEA TCP client 127.0.0.1:"),
                                          ::testing::EndsWith(" dropped: it fell 64 KiB behind.")));
}

TEST(NmeaTcpServer, ClosingEndsEveryClientAndLaterSendsFail) {
  NmeaTcpOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  auto server = NmeaTcpServer::create(options);
  TcpReader client(server->port());
  ASSERT_TRUE(wait_until([&] { return server->client_count() == 1; }));
  client.read_in_background();
  ASSERT_EQ(server->send(wpl(1)), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return client.text() == wpl(1); }));
  server->close();
  ASSERT_TRUE(wait_until([&] { return client.ended(); }));
  EXPECT_EQ(server->send(wpl(2)), "the NMEA TCP server is closed");

  // The port is free again at once.
  options.port = server->port();
  std::shared_ptr<NmeaTcpServer> again;
  ASSERT_NO_THROW(again = NmeaTcpServer::create(options));
  EXPECT_THROW(NmeaTcpServer::create(options), std::runtime_error) << "while another one listens";
}

// A client that joins is sent the current course before anything sent after it joined, whole
// sentences in order even while sends go on; the course told last is the one sent, as far as it
// fits its bound; a client already connected is not sent it again.
TEST(NmeaTcpServer, AClientThatJoinsIsSentTheCurrentCourseFirst) {
  NmeaTcpOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  auto server = NmeaTcpServer::create(options);
  const std::string route = nmea::framed("GPRTE,1,1,c,TT,W1,W2");
  server->set_course({wpl(900), wpl(901), route});
  server->set_course({wpl(1), wpl(2), route});
  const std::string course = wpl(1) + wpl(2) + route;

  TcpReader early(server->port());
  ASSERT_TRUE(early.connected());
  ASSERT_TRUE(wait_until([&] { return server->client_count() == 1; }));
  early.read_in_background();
  ASSERT_TRUE(wait_until([&] { return early.text() == course; })) << early.text();

  // Sends go on while a second client joins: it gets the course, then a tail of the stream.
  std::atomic<bool> joined{false};
  std::string sent;
  BackgroundThread sender = BackgroundThread::start("NmeaTestSender", [&] {
    // Less than a client's queue holds, so the first client is never dropped for falling behind.
    for (int i = 10; i < 1000 && !joined; ++i) {
      server->send(wpl(i));
      sent += wpl(i);
    }
  });
  TcpReader late(server->port());
  ASSERT_TRUE(late.connected());
  late.read_in_background();
  ASSERT_TRUE(wait_until([&] { return server->client_count() == 2; }));
  joined = true;
  ASSERT_TRUE(sender.wait_for(test::WAIT));
  ASSERT_EQ(server->send(MARKER), std::nullopt);
  sent += MARKER;
  ASSERT_TRUE(wait_until([&] { return early.text().size() == course.size() + sent.size(); }));
  EXPECT_EQ(early.text(), course + sent) << "no course again for a client already in";
  ASSERT_TRUE(wait_until([&] { return late.text().ends_with(MARKER); }));
  const std::string late_text = late.text();
  ASSERT_TRUE(late_text.starts_with(course)) << late_text;
  EXPECT_TRUE(sent.ends_with(late_text.substr(course.size()))) << late_text;

  // A course beyond its bound is kept as far as it fits; an empty one sends nothing.
  options.course_bytes = 2 * wpl(1).size();
  auto bounded = NmeaTcpServer::create(options);
  bounded->set_course({wpl(1), wpl(2), route});
  TcpReader cut(bounded->port());
  ASSERT_TRUE(cut.connected());
  cut.read_in_background();
  ASSERT_TRUE(wait_until([&] { return bounded->client_count() == 1; }));
  ASSERT_EQ(bounded->send(MARKER), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return cut.text().ends_with(MARKER); }));
  EXPECT_EQ(cut.text(), wpl(1) + wpl(2) + MARKER);
  bounded->set_course({});
  TcpReader none(bounded->port());
  ASSERT_TRUE(none.connected());
  none.read_in_background();
  ASSERT_TRUE(wait_until([&] { return bounded->client_count() == 2; }));
  ASSERT_EQ(bounded->send(MARKER), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return none.text() == MARKER; })) << none.text();
}

}  // namespace
}  // namespace quaymark
