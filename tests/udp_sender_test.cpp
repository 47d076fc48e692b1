// The Expedition link against a real UDP peer on 127.0.0.1: sentences on the wire, replies,
// the listener thread and closing while others send.
#include "outputs/expedition/udp_sender.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/quiet_includes_end.hpp"

#include "outputs/expedition/held_sentences.hpp"
#include "outputs/expedition/reply_peers.hpp"
#include "platform/local_addresses.hpp"
#include "support/network_guard.hpp"
#include "support/udp_listener.hpp"

namespace quaymark {
namespace {

using namespace std::chrono_literals;
using test::UdpListener;
namespace asio = boost::asio;

// An upper bound, not a delay: the waits that use it return as soon as their condition holds, so
// its length is paid by failing tests alone.
constexpr auto DEADLINE = 10s;

// Collects the texts a callback receives, from any thread.
class Recorder {
 public:
  // The function keeps a pointer to this Recorder, which therefore has to outlive the calls. The
  // tests declare the Recorder ahead of the link, so the link is destroyed first.
  ExpeditionUDP::LineCallback callback() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
      changed_.notify_all();
    };
  }
  // Gives a copy made under the lock, so a test can walk through it while another thread is still
  // adding texts.
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // Looks through the whole list before it waits, so a text that arrived before the call counts as
  // well, even one that take_until has already handed out.
  bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = DEADLINE) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return std::find(texts_.begin(), texts_.end(), text) != texts_.end(); });
  }
  // The texts received since the last call, up to (not including) `marker`, once it arrived.
  std::vector<std::string> take_until(const std::string& marker) {
    // Has to come before the lock below: wait_for_text locks the same mutex, which is not
    // recursive. EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(wait_for_text(marker)) << "never received " << marker;
    std::lock_guard lock(mutex_);
    // The search starts behind what was handed out before, so an equal marker from an earlier call
    // is not found again.
    auto end = std::find(texts_.begin() + static_cast<std::ptrdiff_t>(taken_), texts_.end(), marker);
    std::vector<std::string> result(texts_.begin() + static_cast<std::ptrdiff_t>(taken_), end);
    // Steps over the marker as well. With texts a, M, b, N, taking until M returns a and sets the
    // index to 2; taking until N then returns b and sets it to 4. Without a marker the index stops
    // at the end of the list, so that the next call still starts inside it.
    taken_ = static_cast<std::size_t>(end - texts_.begin()) + (end == texts_.end() ? 0 : 1);
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  // Index of the first text that take_until has not handed out yet; at most the size of the list.
  std::size_t taken_ = 0;
};

// A UDP port nobody holds right now (the system's choice of an ephemeral one).
int free_udp_port() {
  asio::io_context io;
  // Port 0 lets the system choose. The socket closes on return, which leaves the number for the
  // caller to bind.
  asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  return socket.local_endpoint().port();
}

// True when a socket that does not share ports can bind `port`: nobody holds it any more.
bool port_is_free(int port) {
  asio::io_context io;
  // Opened but not yet bound, and without the option to reuse an address, so that a port held
  // elsewhere makes the bind fail.
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  boost::system::error_code ec;
  // The overload with an error code turns a refused bind into the answer false instead of an
  // exception.
  socket.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), static_cast<std::uint16_t>(port)), ec);
  return !ec;
}

// Asks the predicate every 10 ms until it holds or the time is up. The predicate comes before the
// clock, so it is asked at least once, and a condition that already holds succeeds without a
// sleep. It runs repeatedly and so must bear being called again.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = DEADLINE) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Linux shows thread names (cut to 15 characters) in /proc; nullopt elsewhere.
std::optional<int> threads_named(const std::string& name) {
#ifdef _WIN32
  // A Windows program has no /proc (under wine it would read the host's names of wine's threads).
  (void)name;
  return std::nullopt;
#endif
  std::filesystem::path tasks("/proc/self/task");
  std::error_code ec;
  // No answer is different from the answer 0: callers skip their test on nullopt, where a 0 would
  // look like a listener that has ended.
  if (!std::filesystem::is_directory(tasks, ec)) return std::nullopt;
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread can end between the listing and this read; the read then fails and the thread is
    // not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// The full name has 16 characters, one more than Linux shows, so the comparison needs
// "ExpeditionUDP-R".
const std::string RX_THREAD_AS_SHOWN = std::string("ExpeditionUDP-RX").substr(0, 15);

// --- sentences built without a link ---

struct SentenceCase {
  const char* shows;
  long long id;
  std::string name;
  double lat;
  double lon;
  std::string expected;
};

TEST(ExpeditionSentences, MarkSentencesAreExact) {
  // The checksum is the exclusive or of all bytes before the star, the leading # included. This is
  // why the Boat case with two minus signs has the same 07 as the one without: two equal bytes
  // cancel out. In the rounding case 0.0000005 is stored slightly below the half and goes down,
  // while 1.0000005 is stored above it and goes up.
  const std::vector<SentenceCase> cases = {
      {"a windward mark", 3, "TT Windward 1", 50.1234567, -4.5,
       "#M,3,TT_Windward_1,50.123457,-4.500000,M*26"},
      {"zero is 0.000000", 0, "Boat", 0.0, 0.0, "#M,0,Boat,0.000000,0.000000,M*07"},
      {"a checksum below 16 keeps its leading zero", 0, "Mark", 0.0, 0.0, "#M,0,Mark,0.000000,0.000000,M*0A"},
      {"a tiny negative and minus zero keep the sign", 0, "Boat", -0.0000001, -0.0,
       "#M,0,Boat,-0.000000,-0.000000,M*07"},
      {"rounding follows the stored binary value", 0, "Boat", 0.0000005, 1.0000005,
       "#M,0,Boat,0.000000,1.000001,M*07"},
      {"rounding carries into the integer part", 0, "Boat", 179.9999999, -179.9999999,
       "#M,0,Boat,180.000000,-180.000000,M*2A"},
      {"the checksum covers the transliterated name", 7, "Ærøskøbing Ørsted", 55.0, 10.5,
       "#M,7,AEroskobing_Orsted,55.000000,10.500000,M*34"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpeditionUDP::mark_sentence(c.id, c.name, c.lat, c.lon), c.expected) << c.shows;
  }
}

// A decimal comma, as in German or French, with digit grouping.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // An octal escape, the number 3 and not the digit: grouping sizes are given as character codes,
  // here groups of three.
  std::string do_grouping() const override { return "\3"; }
};

// The value 1234.5 is large enough for grouping to show. Written with the locale set up here it
// would become "1.234,500000", and its comma would read as the end of the field.
TEST(ExpeditionSentences, CoordinatesIgnoreTheLocale) {
  // A "," separator would split the field; neither the C nor the C++ locale may change it.
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  // Copied into a string at once, because a later setlocale call may overwrite the text that the
  // returned pointer refers to.
  std::string previous_c = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "German_Germany.1252"}) {
    // The names differ from system to system, so the first one installed is used. With none of
    // them, the C++ locale set above still puts the formatting to the test.
    if (std::setlocale(LC_ALL, name) != nullptr) break;
  }
  std::string sentence = ExpeditionUDP::mark_sentence(1, "A", 1234.5, -2.25);
  // Both locales belong to the whole process and are put back before the result is judged, so that
  // later tests do not inherit them.
  std::setlocale(LC_ALL, previous_c.c_str());
  std::locale::global(previous);
  // Compares up to the star only, which leaves the checksum to the tests that are about it.
  EXPECT_EQ(sentence.substr(0, sentence.find('*')), "#M,1,A,1234.500000,-2.250000,M");
}

TEST(ExpeditionSentences, ChecksumAndCreateCourse) {
  EXPECT_EQ(ExpeditionUDP::_checksum("#S,HEARTBEAT"), "04");
  EXPECT_EQ(ExpeditionUDP::_checksum(""), "00");
  // 0x7F and 0x80 combine to 0xFF. A byte above 127 has to be taken as unsigned here, or its sign
  // would spread into further hex digits.
  EXPECT_EQ(ExpeditionUDP::_checksum("\x7F\x80"), "FF");
  // This sentence carries no star and no checksum, unlike the heartbeat and the marks.
  EXPECT_EQ(ExpeditionUDP::create_course_sentence("TT"), "#C,CREATECOURSE,TT");
  EXPECT_EQ(ExpeditionUDP::create_course_sentence("TT Change, 2"), "#C,CREATECOURSE,TT_Change__2");
}

// Works on bytes, so a letter of several bytes is repeated whole; a count of 0 or less gives an
// empty text.
std::string repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

struct NameCase {
  const char* shows;
  std::string name;
  std::string expected;
};

// Names are turned into ASCII first and cut to 32 characters afterwards. Twenty ß become forty s,
// of which 32 stay; 31 x and an Æ become 33 characters, and the cut leaves just the A of AE.
// Invalid UTF-8 gives one question mark per byte, so the five bytes of the last case give five.
TEST(ExpeditionSentences, NamesAreSanitised) {
  const std::string long_name =
      "TT Leeward Gate Starboard Mark 12"
      "3456";  // 37 characters
  const std::vector<NameCase> cases = {
      {"comma and blank each become _", "TT Gate, Pin End", "TT_Gate__Pin_End"},
      {"37 characters are cut to 32", long_name, "TT_Leeward_Gate_Starboard_Mark_1"},
      {"tab, * and # pass unchanged", "a\tb*c#d", "a\tb*c#d"},
      {"line breaks would end the sentence", "Top\r\nMark", "Top__Mark"},
      {"Latin-1 letters to base letters", "Élan à Øresund", "Elan_a_Oresund"},
      {"letters that become two", "Æsir Straße Þór Œuvre", "AEsir_Strasse_THor_OEuvre"},
      {"Latin Extended-A", "Łódź Gdańsk Čačak ſ", "Lodz_Gdansk_Cacak_s"},
      {"cut after transliteration", repeat("ß", 20), std::string(32, 's')},
      {"a two-letter form split by the cut", std::string(31, 'x') + "Æ", std::string(31, 'x') + "A"},
      {"decomposed accents drop the accent", "Cafe\xCC\x81", "Cafe"},
      {"non-breaking blank is a blank",
       "Pin\xC2\xA0"
       "End",
       "Pin_End"},
      {"typographic quotes and dashes", "Mary\xE2\x80\x99s \xE2\x80\x93 Top\xE2\x80\xA6", "Mary's_-_Top..."},
      {"no ASCII form gives ?", "Буй 1 ÷ 😀", "???_1_?_?"},
      {"invalid UTF-8 bytes give ?",
       "A\xFF"
       "B\xC3",
       "A?B?"},
      {"overlong and surrogate forms are invalid", "\xC0\xAF\xED\xA0\x80", "?????"},
  };
  for (const auto& c : cases) {
    std::string sanitised = ExpeditionUDP::sanitize_name(c.name);
    EXPECT_EQ(sanitised, c.expected) << c.shows;
    // Through unsigned char, since plain char may be signed: a leftover byte such as 0xC3 would
    // then be negative and pass as less than 128.
    for (char ch : sanitised) EXPECT_LT(static_cast<unsigned char>(ch), 128) << c.shows;
  }
}

struct SplitCase {
  const char* shows;
  std::string datagram;
  std::vector<std::string> lines;
};

// Shared by the test of split_lines and by the one that sends the same datagrams to a listening
// link, so both paths are held to the same results. The list is built on the first call and the
// reference stays valid until the program ends.
const std::vector<SplitCase>& split_cases() {
  static const std::vector<SplitCase> cases = {
      {"two lines in order", "#ACK,1\r\n#ACK,2\r\n", {"#ACK,1", "#ACK,2"}},
      {"only blanks and line ends", "  \r\n \n\t\r\x0B", {}},
      {"every line end",
       "a\rb\nc\vd\fe\x1C"
       "f\x1Dg\x1Eh",
       {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"trimmed, inner blanks kept", " \t padded  line \x1F \r\n", {"padded  line"}},
      {"bytes above 127 become U+FFFD", "caf\xC3\xA9!\n", {"caf\xEF\xBF\xBD\xEF\xBF\xBD!"}},
      {"no line end at all", "#ACK", {"#ACK"}},
  };
  return cases;
}

TEST(ExpeditionSentences, ReceivedDatagramsSplitIntoLines) {
  for (const auto& c : split_cases()) {
    EXPECT_EQ(ExpeditionUDP::split_lines(c.datagram), c.lines) << c.shows;
  }
}

// --- sending to a real peer ---

struct WireCase {
  // One send on a link shared by all cases. The function picks the method to call, and on_wire is
  // the datagram expected from it, line end included.
  const char* shows;
  std::function<ExpeditionUDP::SendResult(ExpeditionUDP&)> send;
  std::string on_wire;
};

TEST(ExpeditionLink, SentencesArriveByteForByte) {
  UdpListener expedition;
  Recorder sent;
  auto link = ExpeditionUDP::create("127.0.0.1", expedition.port(), std::nullopt, sent.callback());
  const std::vector<WireCase> cases = {
      {"heartbeat, 17 bytes", [](ExpeditionUDP& l) { return l.send_heartbeat(); }, "#S,HEARTBEAT*04\r\n"},
      {"mark", [](ExpeditionUDP& l) { return l.send_mark(3, "TT Windward 1", 50.1234567, -4.5); },
       "#M,3,TT_Windward_1,50.123457,-4.500000,M*26\r\n"},
      {"create course, bare", [](ExpeditionUDP& l) { return l.send_create_course("TT"); },
       "#C,CREATECOURSE,TT\r\n"},
      {"create course name sanitised", [](ExpeditionUDP& l) { return l.send_create_course("TT Change 1"); },
       "#C,CREATECOURSE,TT_Change_1\r\n"},
      {"mark with letters outside ASCII",
       [](ExpeditionUDP& l) { return l.send_mark(7, "Ærøskøbing Ørsted", 55.0, 10.5); },
       "#M,7,AEroskobing_Orsted,55.000000,10.500000,M*34\r\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_TRUE(c.send(*link)) << c.shows;
    // Waits for each datagram before the next one is sent, so datagram i belongs to case i. ASSERT
    // is needed because the next line reads that index.
    ASSERT_TRUE(expedition.wait_for_count(i + 1)) << c.shows;
    EXPECT_EQ(expedition.datagrams()[i].bytes, c.on_wire) << c.shows;
    // Checked without waiting: with a numeric host, on_tx has to have run by the time the send
    // returns.
    ASSERT_EQ(sent.texts().size(), i + 1) << c.shows;
    // The text shown is the datagram without the two bytes of its line end.
    EXPECT_EQ(sent.texts()[i], c.on_wire.substr(0, c.on_wire.size() - 2)) << c.shows;
  }
  // Twelve characters of text, three of star and checksum, and two of line end.
  EXPECT_EQ(expedition.datagrams()[0].bytes.size(), 17u);
}

TEST(ExpeditionLink, OnTxFailureReachesTheCallerAfterTheSend) {
  UdpListener expedition;
  int calls = 0;
  auto link = ExpeditionUDP::create("127.0.0.1", expedition.port(), std::nullopt, [&](const std::string&) {
    ++calls;
    throw std::runtime_error("console gone");
  });
  // The callback throws in the thread that sends, and the exception passes through send_heartbeat
  // to its caller. The datagram is out by then, as the last check shows, so an exception from a
  // send does not mean that nothing was sent.
  EXPECT_THROW(link->send_heartbeat(), std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(expedition.wait_for_bytes("#S,HEARTBEAT*04\r\n"));
}

// A datagram that fails to go out never shows up; the sentence the peer gets next is the proof.
void expect_nothing_before_marker(const UdpListener& expedition) {
  // The marker comes from a socket of its own and does not depend on the link under test. The
  // listener has to be empty of older datagrams, because the check looks at the first one it
  // holds.
  UdpListener::send_from("127.0.0.1", expedition.port(), "MARKER");
  ASSERT_TRUE(expedition.wait_for_bytes("MARKER"));
  auto received = expedition.datagrams();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.front().bytes, "MARKER") << "a failed send reached the network";
}

// Exactly the `shown` sentences reached the peer before the marker.
void expect_nothing_before_marker_or_sent(const UdpListener& expedition, std::size_t shown) {
  UdpListener::send_from("127.0.0.1", expedition.port(), "MARKER");
  ASSERT_TRUE(expedition.wait_for_bytes("MARKER"));
  auto received = expedition.datagrams();
  auto marker = std::find_if(received.begin(), received.end(),
                             [](const test::UdpDatagram& d) { return d.bytes == "MARKER"; });
  // The index of the marker is the number of datagrams that came before it.
  EXPECT_EQ(static_cast<std::size_t>(marker - received.begin()), shown) << "sent but never shown";
}

TEST(ExpeditionLink, FailedSendsGiveTheReasonAndAreNeverShown) {
  UdpListener expedition;
  struct FailCase {
    const char* shows;
    std::string host;
    int tx_port;
    std::string reason;
  };
  // For a peer on port 40000 this is 105536, whose low 16 bits are 40000 again: a link that cut
  // the number would reach the peer after all.
  const int wrapped = expedition.port() + 65536;
  const std::vector<FailCase> cases = {
      // 65536 more than the peer's port would wrap onto it if the port were cut to 16 bits.
      {"a port above 65535 is not wrapped", "127.0.0.1", wrapped,
       "UDP port " + std::to_string(wrapped) + " is not a port number (1 to 65535)"},
      {"a negative port", "127.0.0.1", -1, "UDP port -1 is not a port number (1 to 65535)"},
      {"an address that is not IPv4", "::1", expedition.port(),
       "host '::1' is an IPv6 address; the link sends over IPv4 only"},
  };
  for (const auto& c : cases) {
    expedition.clear();
    Recorder sent;
    Recorder errors;
    // Creating the link succeeds even with these hosts and ports; the failure is reported by each
    // send.
    auto link =
        ExpeditionUDP::create(c.host, c.tx_port, std::nullopt, sent.callback(), {}, errors.callback());
    // Two different sends on the same link, so that the reason is shown to be given again and not
    // just the first time.
    for (const auto& result : {link->send_heartbeat(), link->send_mark(1, "A", 1.0, 2.0)}) {
      EXPECT_FALSE(result) << c.shows;
      EXPECT_EQ(result.outcome, ExpeditionUDP::SendResult::Outcome::failed) << c.shows;
      EXPECT_EQ(result.reason, c.reason) << c.shows;
    }
    EXPECT_EQ(sent.texts(), std::vector<std::string>{}) << c.shows << ": a failed send is never shown";
    // A failure known during the call is returned from it. The error callback is for sentences
    // that were accepted and failed later, so hearing it here as well would report the same
    // failure twice.
    EXPECT_EQ(errors.texts(), std::vector<std::string>{}) << c.shows << ": the caller heard the reason";
    expect_nothing_before_marker(expedition);
  }
}

// The sentences sent right after create, whether held for the name or not: all go out, in order,
// each shown once as it goes.
TEST(ExpeditionLink, SendsMadeWhileTheNameResolvesGoOutInOrder) {
  UdpListener expedition;
  // How soon the name resolves varies from run to run, so several rounds give both held and
  // directly sent sentences a chance to occur.
  for (int round = 0; round < 5; ++round) {
    expedition.clear();
    Recorder sent;
    Recorder errors;
    auto link = ExpeditionUDP::create("localhost", expedition.port(), std::nullopt, sent.callback(), {},
                                      errors.callback());
    std::vector<std::string> expected;
    // A sentence that is held counts as a success too, so this passes whether or not the name has
    // resolved.
    EXPECT_TRUE(link->send_heartbeat());
    expected.push_back("#S,HEARTBEAT*04");
    EXPECT_TRUE(link->send_create_course("TT"));
    expected.push_back("#C,CREATECOURSE,TT");
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(link->send_mark(i, "Mark", 50.0 + i, -4.0));
      expected.push_back(ExpeditionUDP::mark_sentence(i, "Mark", 50.0 + i, -4.0));
    }
    ASSERT_TRUE(expedition.wait_for_count(expected.size())) << "round " << round;
    std::vector<std::string> on_wire;
    for (const auto& datagram : expedition.datagrams()) on_wire.push_back(datagram.bytes);
    std::vector<std::string> framed;
    for (const auto& sentence : expected) framed.push_back(sentence + "\r\n");
    EXPECT_EQ(on_wire, framed) << "round " << round;
    // The peer can have the datagram before the callback has run on the link's side, so the shown
    // texts need a wait of their own.
    ASSERT_TRUE(eventually([&] { return sent.texts().size() >= expected.size(); }));
    EXPECT_EQ(sent.texts(), expected) << "round " << round;
    EXPECT_EQ(errors.texts(), std::vector<std::string>{}) << "round " << round;
  }
}

// The count in texts like "3 waiting sentence(s) not sent: …", 0 for other texts.
std::size_t not_sent_count(const std::string& text) {
  const std::string marker = " waiting sentence(s) not sent: ";
  auto at = text.find(marker);
  // With nothing before the marker there is no number to read, and stoul would throw on the empty
  // text.
  if (at == std::string::npos || at == 0) return 0;
  return static_cast<std::size_t>(std::stoul(text.substr(0, at)));
}

TEST(ExpeditionLink, EveryHeldSentenceGoesOutOrIsToldAsNotSent) {
  // Closed at once, the link may close before, during or after its name resolves: whichever,
  // no sentence it took is lost without a word.
  UdpListener expedition;
  for (int round = 0; round < 20; ++round) {
    expedition.clear();
    Recorder sent;
    Recorder errors;
    auto link = ExpeditionUDP::create("localhost", expedition.port(), std::nullopt, sent.callback(), {},
                                      errors.callback());
    std::size_t accepted = 0;
    for (int i = 0; i < 5; ++i) {
      // Refused sentences are left out of the count, since their caller has already heard the
      // reason.
      if (link->send_mark(i, "Mark", 1.0, 2.0)) ++accepted;
    }
    link->close();
    // Adds up the counts from scratch on each call, so polling it does not count a text twice. It
    // also checks that every error text has the expected form and names the closed link as the
    // reason.
    auto told_not_sent = [&] {
      std::size_t count = 0;
      for (const auto& text : errors.texts()) {
        EXPECT_NE(not_sent_count(text), 0u) << text;
        EXPECT_NE(text.find("the Expedition link is closed"), std::string::npos) << text;
        count += not_sent_count(text);
      }
      return count;
    };
    // With 5 accepted, 2 shown and one text telling of 3 not sent add up to 5. Polled, because
    // sentences may still be settled after close has returned.
    EXPECT_TRUE(eventually([&] { return sent.texts().size() + told_not_sent() == accepted; }))
        << "round " << round << ": shown " << sent.texts().size() << ", told " << told_not_sent()
        << ", accepted " << accepted;
    // Ties the shown texts to the network: as many datagrams arrived as were shown, so none went
    // out silently.
    expect_nothing_before_marker_or_sent(expedition, sent.texts().size());
  }
}

TEST(ExpeditionLink, AHostThatDoesNotResolveFailsWithTheResolversReason) {
  if (!test::loopback_only_network()) {
    GTEST_SKIP() << "resolving a name that does not exist would ask a name server off this machine; "
                    "this runs only inside a network namespace with loopback alone";
  }
  UdpListener expedition;
  Recorder sent;
  Recorder errors;
  auto link = ExpeditionUDP::create("no-such-host.invalid", expedition.port(), std::nullopt, sent.callback(),
                                    {}, errors.callback());
  // Held, or failed already if the lookup was that quick.
  const auto first = link->send_heartbeat();
  const std::string cause = "resolve host 'no-such-host.invalid': ";
  // A search from the end limited to position 0 tests for a prefix. The rest of the text is the
  // resolver's own wording, which differs between systems and is checked only for being there.
  ASSERT_TRUE(eventually([&] {
    auto texts = errors.texts();
    return !texts.empty() && texts.front().rfind("Cannot " + cause, 0) == 0;
  })) << ::testing::PrintToString(errors.texts());
  const std::string told = errors.texts().front();
  EXPECT_GT(told.size(), ("Cannot " + cause).size()) << "the resolver's reason is missing";

  const auto later = link->send_mark(1, "A", 1.0, 2.0);
  EXPECT_EQ(later.outcome, ExpeditionUDP::SendResult::Outcome::failed);
  // Once the lookup has failed, each send is refused at once with the text the error callback got,
  // starting with a small letter.
  EXPECT_EQ(later.reason, "cannot " + told.substr(std::string("Cannot ").size()));
  // Both outcomes are right for the first heartbeat. If it was held, a second error text accounts
  // for that one sentence; if the lookup had already failed, the send itself returned the reason.
  if (first.outcome == ExpeditionUDP::SendResult::Outcome::held) {
    EXPECT_TRUE(eventually([&] { return errors.texts().size() == 2; }));
    EXPECT_EQ(errors.texts().back(), "1 waiting sentence(s) not sent: " + later.reason);
  } else {
    EXPECT_EQ(first.reason, later.reason);
  }
  EXPECT_EQ(sent.texts(), std::vector<std::string>{}) << "nothing went out, nothing is shown";
  expect_nothing_before_marker(expedition);
}

// A full queue refuses the new sentence and keeps the old ones, so what was accepted first still
// leaves first.
TEST(ExpeditionHeldSentences, AtMostTheLimitWaitAndLeaveInOrder) {
  expedition::HeldSentences held;
  for (std::size_t i = 0; i < expedition::HeldSentences::LIMIT; ++i) {
    const std::string number = std::to_string(i);
    EXPECT_TRUE(held.hold({number + "\r\n", number})) << i;
  }
  EXPECT_FALSE(held.hold({"#over\r\n", "over"})) << "one more than the limit";
  EXPECT_EQ(held.size(), expedition::HeldSentences::LIMIT);
  auto first = held.take_first();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->shown, "0");
  EXPECT_TRUE(held.hold({"#again\r\n", "again"})) << "room again once one left";
  EXPECT_EQ(held.take_first()->shown, "1");
  // LIMIT were held, one was taken, one added and one taken again, which leaves LIMIT - 1. The
  // count returned is what a text about unsent sentences needs.
  EXPECT_EQ(held.drop_all(), expedition::HeldSentences::LIMIT - 1);
  EXPECT_FALSE(held.take_first());
}

// --- receiving ---

class ExpeditionReplies : public ::testing::Test {
 protected:
  // Each test gets a fresh peer, port and link. The first callback is left empty, as these tests
  // look at received lines.
  void SetUp() override {
    rx_port = free_udp_port();
    link = ExpeditionUDP::create("127.0.0.1", expedition.port(), rx_port, {}, received.callback());
  }
  std::uint16_t rx() const { return static_cast<std::uint16_t>(rx_port); }

  // Members are destroyed in reverse order, so the link goes before the Recorder its callback
  // writes to; it has to stay the last one.
  UdpListener expedition;
  Recorder received;
  int rx_port = 0;
  std::shared_ptr<ExpeditionUDP> link;
};

TEST_F(ExpeditionReplies, DatagramsBecomeLinesEachOnItsOwn) {
  struct ReplyCase {
    const char* shows;
    std::vector<std::string> datagrams;
    std::vector<std::string> lines;
  };
  std::vector<ReplyCase> cases;
  // The cases of split_lines are sent through a real socket here and have to give the same lines.
  for (const auto& c : split_cases()) cases.push_back({c.shows, {c.datagram}, c.lines});
  std::string long_line(5000, 'A');
  std::string many;
  std::vector<std::string> many_lines;
  // These lines come to 9890 bytes in one datagram, so a read buffer too small for it would lose
  // the end.
  for (int i = 0; i < 1000; ++i) {
    many += "#ACK," + std::to_string(i) + "\r\n";
    many_lines.push_back("#ACK," + std::to_string(i));
  }
  cases.push_back({"a datagram above 4096 bytes is read whole", {long_line + "\nB"}, {long_line, "B"}});
  cases.push_back({"no line of a 10 kB datagram is cut", {many}, many_lines});
  // A datagram is complete in itself: the listener keeps no unfinished line to join with the next
  // one.
  cases.push_back({"a line split over two datagrams is two lines", {"#AC", "K,1"}, {"#AC", "K,1"}});
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& datagram : c.datagrams) expedition.send_to(rx(), datagram);
    // The marker shows that a case is over, even one that yields no lines at all. Its number
    // differs from case to case, so a failure names the case whose marker is missing.
    std::string marker = "#MARKER," + std::to_string(n++);
    expedition.send_to(rx(), marker);
    EXPECT_EQ(received.take_until(marker), c.lines) << c.shows;
  }
}

TEST_F(ExpeditionReplies, SentencesLeaveFromTheReceivePort) {
  EXPECT_TRUE(link->is_listening());
  link->send_heartbeat();
  ASSERT_TRUE(expedition.wait_for_count(1));
  // The link sends from the port it listens on, so a peer that answers the sender's address
  // reaches the listener.
  EXPECT_EQ(expedition.datagrams()[0].from_port, rx_port);
}

TEST_F(ExpeditionReplies, AnyLoopbackSenderCountsForALocalHost) {
  UdpListener::send_from("127.0.0.2", rx(), "#ACK,from-127.0.0.2");
  EXPECT_TRUE(received.wait_for_text("#ACK,from-127.0.0.2"));
}

TEST_F(ExpeditionReplies, TheMachinesOwnAddressCountsForALocalHost) {
  // Expedition on this machine may answer from the machine's network address.
  std::string own = test::non_loopback_local_address();
  if (own.empty()) GTEST_SKIP() << "no address besides loopback on this machine";
  UdpListener::send_from(own, rx(), "#ACK,from-own-address");
  EXPECT_TRUE(received.wait_for_text("#ACK,from-own-address"));
}

TEST_F(ExpeditionReplies, FailingOnRxEndsOnlyTheListener) {
  // The fixture's link has a callback that does not throw, so it is closed and replaced by one
  // that does.
  link->close();
  // Shared with the callback, so the counter lives as long as the listener may still call it.
  auto calls = std::make_shared<std::atomic<int>>(0);
  link =
      ExpeditionUDP::create("127.0.0.1", expedition.port(), free_udp_port(), {}, [calls](const std::string&) {
        ++*calls;
        throw std::runtime_error("window gone");
      });
  int port = *link->rx_port();
  expedition.send_to(static_cast<std::uint16_t>(port), "first\nsecond");
  EXPECT_TRUE(eventually([&] { return !link->is_listening(); }));
  // The exception ends the listener in the middle of the datagram. Sending does not depend on that
  // thread, as the heartbeat below shows.
  EXPECT_EQ(*calls, 1) << "the second line of the datagram is not delivered";
  EXPECT_TRUE(link->send_heartbeat());
  EXPECT_TRUE(expedition.wait_for_bytes("#S,HEARTBEAT*04\r\n"));
}

TEST(ExpeditionLinkPeers, RepliesFromOtherHostsAreDropped) {
  std::string own = test::non_loopback_local_address();
  if (own.empty()) GTEST_SKIP() << "no address besides loopback on this machine";
  UdpListener expedition(own);
  Recorder received;
  int rx_port = free_udp_port();
  auto rx = static_cast<std::uint16_t>(rx_port);
  // The host is the machine's own network address and not loopback, so it is treated as a remote
  // one, and loopback senders are strangers to it.
  auto link = ExpeditionUDP::create(own, expedition.port(), rx_port, {}, received.callback());

  UdpListener::send_from("127.0.0.1", rx, "#ACK,from-loopback", own);
  UdpListener::send_from("127.0.0.2", rx, "#ACK,from-127.0.0.2", own);
  expedition.send_to(rx, "#ACK,from-the-peer", own);
  // The accepted datagram was sent last and serves as the marker; the empty list before it shows
  // that the other two were dropped.
  EXPECT_EQ(received.take_until("#ACK,from-the-peer"), std::vector<std::string>{});
}

TEST(ExpeditionLinkPeers, WhichSendersCount) {
  using asio::ip::make_address;
  using Addresses = std::vector<asio::ip::address>;
  // Stands in for the addresses of this machine and is handed to the function, so the outcome does
  // not depend on where the test runs.
  const Addresses own = {make_address("127.0.0.1"), make_address("::1"), make_address("192.0.2.2"),
                         make_address("fd00::2")};
  struct PeerCase {
    const char* shows;
    Addresses host;
    Addresses local;
    const char* sender;
    bool counts;
  };
  const std::vector<PeerCase> cases = {
      {"the host itself", {make_address("192.0.2.10")}, own, "192.0.2.10", true},
      {"any of the host's addresses",
       {make_address("192.0.2.10"), make_address("192.0.2.11")},
       own,
       "192.0.2.11",
       true},
      {"a stranger to a remote host", {make_address("192.0.2.10")}, own, "192.0.2.99", false},
      {"loopback is a stranger to a remote host", {make_address("192.0.2.10")}, own, "127.0.0.1", false},
      {"this machine is a stranger to a remote host", {make_address("192.0.2.10")}, own, "192.0.2.2", false},
      {"another loopback address for a local host", {make_address("127.0.0.1")}, {}, "127.0.0.2", true},
      {"the end of the loopback range", {make_address("127.0.0.1")}, {}, "127.255.255.254", true},
      {"this machine's address for a local host", {make_address("127.0.0.1")}, own, "192.0.2.2", true},
      {"this machine's IPv6 address for a local host", {make_address("127.0.0.1")}, own, "fd00::2", true},
      {"IPv6 loopback for a local host", {make_address("127.0.0.1")}, {}, "::1", true},
      {"a stranger to a local host", {make_address("127.0.0.1")}, own, "192.0.2.99", false},
      {"a local host whose own addresses are not known", {make_address("127.0.0.1")}, {}, "192.0.2.2", false},
      {"an IPv6 loopback host", {make_address("::1")}, {}, "127.0.0.5", true},
      {"an IPv4 address written as IPv6", {make_address("192.0.2.10")}, {}, "::ffff:192.0.2.10", true},
      {"a loopback host written as IPv6", {make_address("::ffff:127.0.0.1")}, own, "192.0.2.2", true},
      {"nobody before the host is known", {}, own, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    // A sender counts if it is one of the host's addresses. If the host is loopback, any loopback
    // address and any of the machine's own count too. An IPv4 address written as IPv6 is treated
    // like its plain form, and an empty host list accepts nobody.
    EXPECT_EQ(expedition::reply_counts(c.host, c.local, make_address(c.sender)), c.counts) << c.shows;
  }
}

TEST(ExpeditionLinkPeers, TheMachinesAddressesIncludeLoopback) {
  const auto addresses = local_interface_addresses();
  EXPECT_TRUE(
      std::any_of(addresses.begin(), addresses.end(),
                  [](const asio::ip::address& a) { return a == asio::ip::make_address("127.0.0.1"); }))
      << addresses.size() << " addresses";
  const std::string own = test::non_loopback_local_address();
  // A machine with loopback alone has no such address, and the test then ends with the check
  // above.
  if (!own.empty()) {
    EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(),
                            [&](const asio::ip::address& a) { return a == asio::ip::make_address(own); }))
        << "the address the system sends from, " << own;
  }
}

// --- threads and closing ---

TEST(ExpeditionLinkThreads, ListenerOnlyWithAReceivePort) {
  auto none = threads_named(RX_THREAD_AS_SHOWN);
  if (!none) GTEST_SKIP() << "thread names are not visible on this system";
  // Listeners of earlier cases end within about a second of their close.
  ASSERT_TRUE(eventually([&] { return threads_named(RX_THREAD_AS_SHOWN) == 0; }));

  UdpListener expedition;
  // No receive port and port 0 both mean a link that only sends, without a listener thread.
  for (std::optional<int> rx : {std::optional<int>{}, std::optional<int>{0}}) {
    auto sending_only = ExpeditionUDP::create("127.0.0.1", expedition.port(), rx);
    sending_only->send_heartbeat();
    EXPECT_FALSE(sending_only->is_listening());
    // Compares an optional with a number, so a missing answer would fail here instead of passing
    // for zero threads.
    EXPECT_EQ(threads_named(RX_THREAD_AS_SHOWN), 0);
  }
  auto listening = ExpeditionUDP::create("127.0.0.1", expedition.port(), free_udp_port());
  EXPECT_TRUE(listening->is_listening());
  // Polled because the new thread may not carry its name yet when create returns.
  EXPECT_TRUE(eventually([&] { return threads_named(RX_THREAD_AS_SHOWN) == 1; }));
  listening->close();
  // The listener notices a close within about a second, so a short limit is enough and catches one
  // that hangs on.
  EXPECT_TRUE(eventually([&] { return threads_named(RX_THREAD_AS_SHOWN) == 0; }, 3s));
}

TEST(ExpeditionLinkThreads, CloseEndsListenerAndLaterSendsStayLocal) {
  UdpListener expedition;
  Recorder sent;
  Recorder received;
  int rx_port = free_udp_port();
  auto link =
      ExpeditionUDP::create("127.0.0.1", expedition.port(), rx_port, sent.callback(), received.callback());
  ASSERT_TRUE(link->is_listening());
  link->close();
  link->close();  // a second close is harmless
  EXPECT_TRUE(link->is_closed());
  // About one second, with room for a loaded machine.
  EXPECT_TRUE(eventually([&] { return !link->is_listening(); }, 3s));

  for (const auto& result :
       {link->send_heartbeat(), link->send_mark(1, "A", 1.0, 2.0), link->send_create_course("TT")}) {
    // Every kind of send has to refuse, and with the same reason, although the link object itself
    // is still alive.
    EXPECT_FALSE(result);
    EXPECT_EQ(result.reason, "the Expedition link is closed");
  }
  EXPECT_EQ(sent.texts(), std::vector<std::string>{}) << "a send that did not happen is not shown";
  expect_nothing_before_marker(expedition);

  // The socket itself is closed: a program that does not share ports can take the port.
  EXPECT_TRUE(eventually([&] { return port_is_free(rx_port); }));
}

TEST(ExpeditionLinkThreads, CloseFromTheListenersOwnCallback) {
  UdpListener expedition;
  int rx_port = free_udp_port();
  // A box inside a box: the callback has to be handed over before the link exists, so it keeps the
  // outer pointer, and the link is put into it afterwards.
  auto holder = std::make_shared<std::shared_ptr<ExpeditionUDP>>();
  std::mutex holder_mutex;
  auto link = ExpeditionUDP::create("127.0.0.1", expedition.port(), rx_port, {},
                                    [holder, &holder_mutex](const std::string&) {
                                      std::lock_guard lock(holder_mutex);
                                      // The last holder lets go on the listener thread.
                                      holder->reset();
                                    });
  // Lets the test see the link being destroyed without keeping it alive itself.
  std::weak_ptr<ExpeditionUDP> watch = link;
  {
    // The callback resets the same pointer on the listener thread, hence the lock. Moving the link
    // in makes the box its sole holder in this test, so that the reset destroys it there.
    std::lock_guard lock(holder_mutex);
    *holder = std::move(link);
  }
  expedition.send_to(static_cast<std::uint16_t>(rx_port), "#ACK,bye");
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  // The destructor runs on the very thread that listens and cannot wait for that thread to end, so
  // the port is polled until it is free.
  EXPECT_TRUE(eventually([&] { return port_is_free(rx_port); }));
}

TEST(ExpeditionLinkThreads, DroppingTheLastHolderCloses) {
  UdpListener expedition;
  for (bool listening : {false, true}) {
    int rx_port = free_udp_port();
    auto link = ExpeditionUDP::create("127.0.0.1", expedition.port(),
                                      listening ? std::optional<int>(rx_port) : std::nullopt);
    // The datagram also tells the test which port that is, as its sender's port.
    link->send_heartbeat();  // a sending-only link holds the port the system gave it
    auto own_port = expedition.wait_for_count(1) ? expedition.datagrams().back().from_port : 0;
    ASSERT_NE(own_port, 0);
    EXPECT_FALSE(port_is_free(own_port));
    // Nobody calls close here; letting go of the last pointer has to free the port on its own.
    link.reset();
    EXPECT_TRUE(eventually([&] { return port_is_free(own_port); })) << "listening " << listening;
    // Otherwise the next round would take this round's heartbeat for its own and look at the wrong
    // port.
    expedition.clear();
  }
}

TEST(ExpeditionLinkErrors, ReceivePortThatCannotBeBound) {
  asio::io_context io;
  // Taken without the reuse option, so the link's reuse request does not let it share.
  asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  // The holder stays open until the test ends, so the port remains taken for both attempts below.
  int taken = holder.local_endpoint().port();

  struct PortCase {
    const char* shows;
    int port;
    std::string message_start;
  };
  const std::vector<PortCase> cases = {
      {"taken by a program that does not share", taken,
       "Cannot listen on UDP port " + std::to_string(taken) + ": "},
      {"above 65535", 70000, "Cannot listen on UDP port 70000: "},
      {"negative", -5, "Cannot listen on UDP port -5: "},
  };
  for (const auto& c : cases) {
    try {
      ExpeditionUDP::create("127.0.0.1", 10110, c.port);
      // Reached only when create does not throw, which is itself the failure.
      ADD_FAILURE() << c.shows << ": no error";
    } catch (const ExpeditionLinkError& error) {
      std::string text = error.what();
      EXPECT_EQ(text.rfind(c.message_start, 0), 0u) << c.shows << ": " << text;
      // The start of the message is fixed, but the cause after it comes from the system or the
      // link, so here it only has to be present.
      EXPECT_GT(text.size(), c.message_start.size()) << c.shows << ": the cause is missing";
    }
  }
#if defined(__linux__)
  try {
    // On Linux the system's wording is known, so the message is compared whole.
    ExpeditionUDP::create("127.0.0.1", 10110, taken);
  } catch (const ExpeditionLinkError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot listen on UDP port " + std::to_string(taken) + ": Address already in use");
  }
#endif
}

TEST(ExpeditionLinkConcurrency, SendsRacingCloseFromSeveralThreads) {
  UdpListener expedition;
  std::atomic<int> shown{0};
  int rx_port = free_udp_port();
  auto link = ExpeditionUDP::create(
      "127.0.0.1", expedition.port(), rx_port, [&](const std::string&) { ++shown; },
      [](const std::string&) {});

  constexpr int THREADS = 4;
  // Each sender goes on for this many sends after it has seen the close, which both tests late
  // sends and ends its loop.
  constexpr int SENDS_AFTER_CLOSE = 50;
  std::atomic<bool> close_returned{false};
  std::atomic<int> late_successes{0};
  std::atomic<int> attempts{0};
  std::atomic<int> successes{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < THREADS; ++t) {
    // Each sender holds its own copy and keeps sending through and after the close.
    senders.emplace_back([&, t, holder = link] {
      int after = 0;
      for (int i = 0; after < SENDS_AFTER_CLOSE; ++i) {
        // Read before the send, not after: a send that began before close returned may rightly
        // succeed and must not be counted as late.
        bool after_close = close_returned;
        // Cycles through heartbeat, mark and create course, so that sentences of different lengths
        // are sent side by side.
        const bool ok =
            static_cast<bool>((i % 3 == 0)   ? holder->send_heartbeat()
                              : (i % 3 == 1) ? holder->send_mark(t, "Racing mark", 1.0 * t, 2.0 * i)
                                             : holder->send_create_course("TT"));
        ++attempts;
        if (ok) ++successes;
        if (after_close) {
          ++after;
          if (ok) ++late_successes;
        }
      }
    });
  }
  std::thread replies([&] {
    for (int i = 0; i < 200; ++i) expedition.send_to(static_cast<std::uint16_t>(rx_port), "#ACK,x");
  });
  // Lets traffic build up first, so that the close falls among running sends.
  EXPECT_TRUE(eventually([&] { return attempts >= 200; }));
  link->close();
  // Set after close has returned, so a sender that sees it knows that the close is complete.
  close_returned = true;
  link.reset();  // the senders' copies keep the link alive; the last one closes it again
  // The threads use the counters and the listener by reference, so they have to end before those
  // are read for the last time and go out of scope.
  for (auto& sender : senders) sender.join();
  replies.join();

  // The callback runs before its send returns, so with all senders joined the two counts have to
  // agree.
  EXPECT_EQ(shown, successes) << "on_tx shows every send that went out, and no other";
  EXPECT_GT(successes, 0);
  EXPECT_EQ(late_successes, 0) << "a send after close must report the closed link";
  // Every datagram that got out is one whole sentence: nothing mixed or cut.
  for (const auto& datagram : expedition.datagrams()) {
    const auto& bytes = datagram.bytes;
    // Keeps the subtraction below from wrapping round on a datagram shorter than two bytes.
    ASSERT_GE(bytes.size(), 2u);
    // The search gives the first line end, so one further inside, as two mixed sentences would
    // have, fails just as a missing one does.
    EXPECT_EQ(bytes.find("\r\n"), bytes.size() - 2) << bytes;
  }
}

}  // namespace
}  // namespace quaymark
