// The forwarder's Expedition output against a real UDP peer on 127.0.0.1: numbering, names, the
// status texts it words, and swapping its link while it sends.
#include "outputs/expedition/expedition_sink.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/network_guard.hpp"
#include "support/udp_listener.hpp"
#include "support/wait.hpp"
#include "text/quote.hpp"

namespace quaymark {
namespace {

using test::UdpListener;

std::string repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// What the peer receives for a mark the sink sends as number `number`.
std::string on_wire(int number, const SinkMark& mark) {
  return ExpeditionUDP::mark_sentence(number, ExpeditionSink::mark_name(mark.display_name), mark.lat,
                                      mark.lon) +
         "\r\n";
}

// --- quoting names for the status line ---

struct QuoteCase {
  const char* shows;
  std::string name;
  std::string quoted;
};

TEST(QuotedName, QuotesAndEscapesLikeTheStatusLine) {
  const std::vector<QuoteCase> cases = {
      {"plain name in single quotes", "W1", "'W1'"},
      {"empty name", "", "''"},
      {"a single quote switches to double quotes", "Bob's Buoy", "\"Bob's Buoy\""},
      {"a double quote alone keeps single quotes", "the \"Pin\"", "'the \"Pin\"'"},
      {"both quotes: single quotes, the single one escaped", "Bob's \"Pin\"", "'Bob\\'s \"Pin\"'"},
      {"backslash is doubled", "A\\B", "'A\\\\B'"},
      {"backslash inside double quotes", "it's\\", "\"it's\\\\\""},
      {"line breaks and tab by name", "a\nb\rc\td", "'a\\nb\\rc\\td'"},
      {"other C0 controls in lower-case hex", "\x01\x1B\x1F", "'\\x01\\x1b\\x1f'"},
      {"a NUL byte", std::string("a\0b", 3), "'a\\x00b'"},
      {"DEL", "x\x7F", "'x\\x7f'"},
      {"C1 controls as one escape each", "\xC2\x80\xC2\x9F", "'\\x80\\x9f'"},
      {"the no-break space is no control",
       "Pin\xC2\xA0"
       "End",
       "'Pin\xC2\xA0"
       "End'"},
      {"a lone lead byte at the end stays", "A\xC2", "'A\xC2'"},
      {"letters outside ASCII stay", "\xC3\x86r\xC3\xB8", "'\xC3\x86r\xC3\xB8'"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted_name(c.name), c.quoted) << c.shows;
}

// --- names and numbers ---

struct MarkNameCase {
  const char* shows;
  std::string display_name;
  std::string name;
};

TEST(ExpeditionSinkNames, TtPrefixCutToFiftyCharacters) {
  const std::vector<MarkNameCase> cases = {
      {"short name", "W1", "TT W1"},
      {"empty name", "", "TT "},
      {"47 characters fit whole", std::string(47, 'a'), "TT " + std::string(47, 'a')},
      {"60 characters keep the first 47", std::string(47, 'a') + std::string(13, 'b'),
       "TT " + std::string(47, 'a')},
      {"two-byte characters are counted, not bytes", repeat("\xC3\xA9", 60), "TT " + repeat("\xC3\xA9", 47)},
      {"a four-byte character is never split", std::string(46, 'a') + repeat("\xF0\x9F\x98\x80", 3),
       "TT " + std::string(46, 'a') + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpeditionSink::mark_name(c.display_name), c.name) << c.shows;
}

TEST(ExpeditionSinkNumbers, DenseStableAcrossCoursesAndResetByANewRace) {
  UdpListener expedition;
  ExpeditionSink sink;
  sink.set_link(ExpeditionUDP::create("127.0.0.1", expedition.port()));
  const SinkMark a{"uuid-a", "Windward", 50.5, -4.25};
  const SinkMark b{"uuid-b", "Leeward", 50.25, -4.5};
  const SinkMark c{"uuid-c", "Pin End", 50.0, -4.0};

  struct Step {
    const char* shows;
    const SinkMark* mark;  // nullptr: a course begins
    std::string on_wire;
  };
  const std::vector<Step> first_race = {
      {"first mark is 0", &a, on_wire(0, a)},
      {"second mark is 1", &b, on_wire(1, b)},
      {"a mark sent again keeps its number", &a, on_wire(0, a)},
      {"a new course", nullptr, "#C,CREATECOURSE,TTChange1\r\n"},
      {"numbering goes on across courses", &c, on_wire(2, c)},
      {"old marks keep theirs", &b, on_wire(1, b)},
  };
  const std::vector<Step> second_race = {
      {"the next race starts from 0", &c, on_wire(0, c)},
      {"and stays dense", &a, on_wire(1, a)},
  };
  std::size_t received = 0;
  for (const auto* steps : {&first_race, &second_race}) {
    for (const auto& step : *steps) {
      SinkError error = step.mark ? sink.send_mark(*step.mark)
                                  : sink.begin_course(SinkCourse{"TTChange1", PushKind::course, {}}, true);
      EXPECT_EQ(error, std::nullopt) << step.shows;
      ASSERT_TRUE(expedition.wait_for_count(++received)) << step.shows;
      EXPECT_EQ(expedition.datagrams().back().bytes, step.on_wire) << step.shows;
    }
    sink.race_loaded("https://race.test/next.json");
  }
  EXPECT_EQ(sink.mark_number("uuid-b"), 0) << "race_loaded empties the numbering";
}

TEST(ExpeditionSinkNumbers, AMarkKeepsItsNumberWhenItsSendFails) {
  UdpListener expedition;
  ExpeditionSink sink;
  const SinkMark a{"uuid-a", "A", 1.0, 2.0};
  const SinkMark b{"uuid-b", "B", 3.0, 4.0};
  EXPECT_NE(sink.send_mark(a), std::nullopt) << "no link";
  sink.set_link(ExpeditionUDP::create("127.0.0.1", expedition.port()));
  EXPECT_EQ(sink.send_mark(b), std::nullopt);
  EXPECT_EQ(sink.send_mark(a), std::nullopt);
  ASSERT_TRUE(expedition.wait_for_count(2));
  EXPECT_EQ(expedition.datagrams()[0].bytes, on_wire(1, b));
  EXPECT_EQ(expedition.datagrams()[1].bytes, on_wire(0, a));
}

// --- status texts ---

TEST(ExpeditionSinkTexts, AvailableOnlyWithALink) {
  UdpListener expedition;
  ExpeditionSink sink;
  EXPECT_FALSE(sink.available());
  EXPECT_EQ(sink.link(), nullptr);
  EXPECT_EQ(sink.unavailable_text(),
            "UDP not configured \xE2\x80\x93 open Settings to connect to Expedition.");
  auto link = ExpeditionUDP::create("127.0.0.1", expedition.port());
  sink.set_link(link);
  EXPECT_TRUE(sink.available());
  EXPECT_EQ(sink.link(), link);
  sink.set_link(nullptr);
  EXPECT_FALSE(sink.available());
}

TEST(ExpeditionSinkTexts, FailuresNameTheCauseAndTheMark) {
  UdpListener expedition;
  auto closed = ExpeditionUDP::create("127.0.0.1", expedition.port());
  closed->close();
  auto no_port = ExpeditionUDP::create("127.0.0.1", 70000);
  struct FailCase {
    const char* shows;
    std::shared_ptr<ExpeditionUDP> link;
    std::string display_name;
    std::string course_error;
    std::string mark_error;
  };
  const std::vector<FailCase> cases = {
      {"no link", nullptr, "W1", "UDP error sending CREATECOURSE: no Expedition link is set",
       "UDP error sending mark 'W1': no Expedition link is set"},
      {"a closed link", closed, "W1", "UDP error sending CREATECOURSE: the Expedition link is closed",
       "UDP error sending mark 'W1': the Expedition link is closed"},
      {"the display name, not the sent one, in double quotes", closed, "Bob's Buoy",
       "UDP error sending CREATECOURSE: the Expedition link is closed",
       "UDP error sending mark \"Bob's Buoy\": the Expedition link is closed"},
      {"a destination that is no port", no_port, "W1",
       "UDP error sending CREATECOURSE: UDP port 70000 is not a port number (1 to 65535)",
       "UDP error sending mark 'W1': UDP port 70000 is not a port number (1 to 65535)"},
  };
  for (const auto& c : cases) {
    ExpeditionSink sink;
    sink.set_link(c.link);
    EXPECT_EQ(sink.begin_course(SinkCourse{"TT", PushKind::course, {}}, true), c.course_error) << c.shows;
    EXPECT_EQ(sink.send_mark({"uuid", c.display_name, 1.0, 2.0}), c.mark_error) << c.shows;
    sink.heartbeat();  // nothing to send through: no error, no crash
  }
  EXPECT_EQ(expedition.count(), 0u) << "a closed link sent something";
}

TEST(ExpeditionSinkTexts, SummaryTexts) {
  struct SummaryCase {
    int sent;
    PushKind kind;
    std::string course_name;
    std::string text;
  };
  const std::vector<SummaryCase> cases = {
      {3, PushKind::course, "TT", "Sent 3 course mark(s) to Expedition via UDP."},
      {0, PushKind::course, "TT", "Sent 0 course mark(s) to Expedition via UDP."},
      {12, PushKind::all_marks, "TT", "Sent 12 mark(s) to Expedition via UDP."},
      {5, PushKind::change, "TTChange2", "Sent 5 course mark(s) for TTChange2."},
      {1, PushKind::change, "", "Sent 1 course mark(s) for ."},
  };
  ExpeditionSink sink;
  for (const auto& c : cases) EXPECT_EQ(sink.summary_text(c.sent, c.kind, c.course_name), c.text) << c.text;
}

TEST(ExpeditionSinkLink, HeartbeatReachesThePeer) {
  UdpListener expedition;
  ExpeditionSink sink;
  sink.heartbeat();  // without a link: nothing, quietly
  sink.set_link(ExpeditionUDP::create("127.0.0.1", expedition.port()));
  sink.heartbeat();
  ASSERT_TRUE(expedition.wait_for_count(1));
  EXPECT_EQ(expedition.datagrams()[0].bytes, "#S,HEARTBEAT*04\r\n");
}

TEST(ExpeditionSinkLink, SendsBeforeTheNameResolvesStillArrive) {
  // The window sends a heartbeat the moment a link is saved, and a push may follow at once.
  UdpListener expedition;
  ExpeditionSink sink;
  sink.set_link(ExpeditionUDP::create("localhost", expedition.port()));
  sink.heartbeat();
  const SinkMark a{"uuid-a", "Windward", 50.5, -4.25};
  EXPECT_EQ(sink.begin_course(SinkCourse{"TT", PushKind::course, {}}, true), std::nullopt);
  EXPECT_EQ(sink.send_mark(a), std::nullopt);
  ASSERT_TRUE(expedition.wait_for_count(3));
  const auto got = expedition.datagrams();
  EXPECT_EQ(got[0].bytes, "#S,HEARTBEAT*04\r\n");
  EXPECT_EQ(got[1].bytes, "#C,CREATECOURSE,TT\r\n");
  EXPECT_EQ(got[2].bytes, on_wire(0, a));
}

TEST(ExpeditionSinkLink, AHostThatDoesNotResolveNamesTheResolversReason) {
  if (!test::loopback_only_network()) {
    GTEST_SKIP() << "resolving a name that does not exist would ask a name server off this machine; "
                    "this runs only inside a network namespace with loopback alone";
  }
  std::mutex mutex;
  std::vector<std::string> told;
  ExpeditionSink sink;
  sink.set_link(ExpeditionUDP::create("no-such-host.invalid", 10110, std::nullopt, {}, {},
                                      [&](const std::string& text) {
                                        std::lock_guard lock(mutex);
                                        told.push_back(text);
                                      }));
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(mutex);
    return !told.empty();
  }));
  const std::string cause = "resolve host 'no-such-host.invalid': ";
  std::string first;
  {
    std::lock_guard lock(mutex);
    first = told.front();
  }
  ASSERT_EQ(first.rfind("Cannot " + cause, 0), 0u) << first;
  const std::string reason = first.substr(std::string("Cannot ").size());
  EXPECT_EQ(sink.begin_course(SinkCourse{"TT", PushKind::course, {}}, true),
            "UDP error sending CREATECOURSE: cannot " + reason);
  EXPECT_EQ(sink.send_mark({"uuid", "W1", 1.0, 2.0}), "UDP error sending mark 'W1': cannot " + reason);
}

// --- swapping the link while the forwarder sends ---

TEST(ExpeditionSinkConcurrency, LinkSwappedFromAnotherThreadWhileSending) {
  UdpListener first;
  UdpListener second;
  ExpeditionSink sink;
  // How many sends each peer's links saw; on_tx runs once for every send through a link.
  std::atomic<int> shown_first{0};
  std::atomic<int> shown_second{0};
  auto link_to = [&](const UdpListener& peer, std::atomic<int>& shown) {
    return ExpeditionUDP::create("127.0.0.1", peer.port(), std::nullopt,
                                 [&shown](const std::string&) { ++shown; });
  };
  sink.set_link(link_to(first, shown_first));

  constexpr int MIN_SENDS = 2000;
  constexpr int MIN_SWAPS = 100;
  std::atomic<int> swaps{0};
  std::atomic<bool> sending_done{false};
  int sent = 0;
  int without_link = 0;
  int other_errors = 0;
  std::thread forwarder([&] {
    for (int i = 0; i < MIN_SENDS || swaps < MIN_SWAPS; ++i) {
      SinkError error = sink.send_mark({"mark-" + std::to_string(i % 30), "Racing mark", 1.0, 2.0});
      if (!error) {
        ++sent;
      } else if (*error == "UDP error sending mark 'Racing mark': no Expedition link is set") {
        ++without_link;
      } else {
        ++other_errors;
      }
      if (i % 7 == 0) sink.heartbeat();
    }
    sending_done = true;
  });
  // The window's thread: fresh links to either peer, now and then none. The sink holds the
  // only reference, so a replaced link is destroyed right away, possibly beside a send.
  std::thread window([&] {
    for (int i = 0; !sending_done || i < MIN_SWAPS; ++i) {
      if (i % 5 == 4) {
        sink.set_link(nullptr);
      } else {
        sink.set_link(i % 2 == 0 ? link_to(second, shown_second) : link_to(first, shown_first));
      }
      ++swaps;
    }
    sink.set_link(link_to(second, shown_second));
  });
  forwarder.join();
  window.join();

  EXPECT_EQ(other_errors, 0);
  EXPECT_GE(sent + without_link, MIN_SENDS);
  // Each mark send and each heartbeat through a link is shown exactly once, by the link it used.
  const int heartbeats_through_links = shown_first + shown_second - sent;
  EXPECT_GE(heartbeats_through_links, 0);
  EXPECT_LE(heartbeats_through_links, (sent + without_link) / 7 + 1);

  // After the swap, sentences go to the new link only.
  const int first_before = shown_first;
  const SinkMark after{"after-swap", "After swap", 5.0, 6.0};
  ASSERT_EQ(sink.send_mark(after), std::nullopt);
  const int number = sink.mark_number("after-swap");
  EXPECT_TRUE(second.wait_for_bytes(on_wire(number, after)));
  EXPECT_EQ(shown_first, first_before);
}

}  // namespace
}  // namespace quaymark
