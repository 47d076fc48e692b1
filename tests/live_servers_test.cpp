/*
 * Checks how a race document is turned into the ordered list of WebSocket addresses to connect to.
 * Two tables of named cases drive it: one feeds whole documents to get_dataservers, the other
 * feeds single addresses to _to_wss_uri, whose exceptions apply to list entries only when the
 * document has no usable ws-uri. A further test covers the time stamp in the query, with a given
 * time and with the clock. The last one passes the full list through cap_dataservers and then asks
 * dataservers_cap_status for the text that reports a cut.
 */
#include "tractrac/feed/live_servers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quaymark {
namespace {

// The digits must equal the liveTime in QUERY below, since the expected addresses are built from
// that text and the actual ones from this number.
constexpr std::uint64_t NOW_MS = 1'700'000'000'123;
constexpr const char* QUERY = "?snapping=false&liveTime=1700000000123";

struct ServersCase {
  const char* name;
  const char* document;
  // The order matters as well as the content: the first appearance of an address fixes its place
  // and later repeats vanish.
  std::vector<std::string> expected;  // each without the query, which every address carries
};

// GoogleTest finds this function by the argument's namespace and prints the case name in messages
// instead of the raw bytes of the struct.
void PrintTo(const ServersCase& c, std::ostream* os) {
  *os << c.name;
}

class DataServers : public ::testing::TestWithParam<ServersCase> {};

TEST_P(DataServers, GiveTheOrderedDistinctAddresses) {
  const ServersCase& c = GetParam();
  std::vector<std::string> expected;
  // The query goes on last, after the event type segment, and is the same for each address of a
  // call.
  for (const std::string& address : c.expected) expected.push_back(address + QUERY);
  EXPECT_EQ(get_dataservers(boost::json::parse(c.document), NOW_MS), expected);
}

INSTANTIATE_TEST_SUITE_P(
    LiveServers, DataServers,
    ::testing::Values(
        ServersCase{"ws_uri_with_entries_of_every_kind",
                    R"({"parameters":{"ws-uri":"ws://h:8891/ds/a/b"},"eventType":"T",
                        "dataservers":[{"uri":"ws://h2:8892"},8893,"8891","ws://h:8891"]})",
                    {"wss://h:18891/ds/a/b/T", "wss://h2:18892/ds/a/b/T", "wss://h:18893/ds/a/b/T"}},
        ServersCase{"event_type_absent",
                    R"({"parameters":{"ws-uri":"ws://h:8891/ds/a/b"},
                        "dataservers":[{"uri":"ws://h2:8892"},8893,"8891","ws://h:8891"]})",
                    {"wss://h:18891/ds/a/b", "wss://h2:18892/ds/a/b", "wss://h:18893/ds/a/b"}},
        ServersCase{"event_type_empty",
                    R"({"parameters":{"ws-uri":"ws://h:8891/ds/a/b"},"eventType":"",
                        "dataservers":[{"uri":"ws://h2:8892"},8893,"8891","ws://h:8891"]})",
                    {"wss://h:18891/ds/a/b", "wss://h2:18892/ds/a/b", "wss://h:18893/ds/a/b"}},
        ServersCase{"event_type_number_taken_as_text",
                    R"({"parameters":{"ws-uri":"ws://h:8891/ds"},"eventType":7})",
                    {"wss://h:18891/ds/7"}},
        ServersCase{"trailing_slashes_removed_before_the_segment",
                    R"({"parameters":{"ws-uri":"ws://h:8891/ds/a//"},"eventType":"T"})",
                    {"wss://h:18891/ds/a/T"}},
        ServersCase{
            "no_ws_uri",
            R"({"eventType":"T","dataservers":["ws://h:8891",{"uri":"ws://localhost:8891"},"ws://h:20891",
                        "wss://h:18891",8891]})",
            {"wss://h:18891/T", "ws://localhost:8891/T", "ws://h:20891/T"}},
        ServersCase{"with_ws_uri_entries_never_keep_their_exceptions",
                    R"({"parameters":{"ws-uri":"ws://h:8891/ds"},"eventType":"T",
                        "dataservers":["ws://localhost:8891",{"uri":"ws://h3:20891/other"},"wss://10.0.0.5:443"]})",
                    {"wss://h:18891/ds/T", "wss://localhost:18891/ds/T", "wss://h3:120891/ds/T",
                     "wss://10.0.0.5:1443/ds/T"}},
        ServersCase{"ws_uri_under_its_other_key",
                    R"({"parameters":{"ws_uri":"ws://h:8891/ds"},"dataservers":[8892]})",
                    {"wss://h:18891/ds", "wss://h:18892/ds"}},
        ServersCase{"hyphenated_key_wins_when_both_filled",
                    R"({"parameters":{"ws-uri":"ws://a:8891/x","ws_uri":"ws://b:8891/y"}})",
                    {"wss://a:18891/x"}},
        ServersCase{"empty_hyphenated_key_falls_back",
                    R"({"parameters":{"ws-uri":"","ws_uri":"ws://b:8891/y"}})",
                    {"wss://b:18891/y"}},
        ServersCase{"entry_shapes_with_ws_uri",
                    R"({"parameters":{"ws-uri":"ws://H:8891/ds"},
                        "dataservers":[8893.9,"08894",{"uri":""},{"port":1},{"uri":5},"abc","","ws://h4/x",
                                       "ws://h5:99999","ws://h6:/x",-5,true,null,[8895],"WSS://h7:1"]})",
                    {"wss://h:18891/ds", "wss://h:18893/ds", "wss://h:18894/ds"}},
        ServersCase{
            "ws_uri_path_kept_without_params_query_and_fragment",
            R"({"parameters":{"ws-uri":"ws://h:8891/ds/a;p=1?x=1#f"},"dataservers":["ws://h2:8892/z"]})",
            {"wss://h:18891/ds/a;p=1?x=1#f", "wss://h2:18892/ds/a"}},
        ServersCase{
            "staging_ws_uri_unchanged_entries_converted",
            R"({"parameters":{"ws-uri":"ws://ttstaging1:20891/ds"},"eventType":"T","dataservers":[8891]})",
            {"ws://ttstaging1:20891/ds/T", "wss://ttstaging1:18891/ds/T"}},
        ServersCase{"unusable_ws_uri_counts_as_none",
                    R"({"parameters":{"ws-uri":"ws://h:99999/ds"},"dataservers":[8892,"ws://h2:8892"]})",
                    {"wss://h2:18892"}},
        ServersCase{"without_ws_uri_unconvertible_entries_skipped",
                    R"({"dataservers":["ws://h:abc/x","ws://h2:8891/x",{"uri":"http://h3:80"},"wss://h4"]})",
                    {"wss://h2:18891/x", "wss://h4"}},
        ServersCase{
            "parameters_not_filled", R"({"parameters":{},"dataservers":["ws://h:8891"]})", {"wss://h:18891"}},
        ServersCase{"parameters_not_an_object", R"({"parameters":"ws://h:8891","dataservers":[]})", {}},
        ServersCase{"ws_uri_not_text",
                    R"({"parameters":{"ws-uri":8891},"dataservers":["ws://h:8891"]})",
                    {"wss://h:18891"}},
        ServersCase{"dataservers_not_an_array", R"({"dataservers":{"uri":"ws://h:8891"}})", {}},
        ServersCase{"nothing_usable", R"({})", {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Given times make the result exact, so the two calls may differ in nothing but the last number.
// The call without a time has to be checked against the clock instead.
TEST(DataServersClock, CallsDifferOnlyInTheLiveTime) {
  const boost::json::value document = boost::json::parse(
      R"({"parameters":{"ws-uri":"ws://h:8891/ds"},"eventType":"T","dataservers":["ws://h2:8891"]})");
  EXPECT_EQ(get_dataservers(document, 1000),
            (std::vector<std::string>{"wss://h:18891/ds/T?snapping=false&liveTime=1000",
                                      "wss://h2:18891/ds/T?snapping=false&liveTime=1000"}));
  EXPECT_EQ(get_dataservers(document, 2000),
            (std::vector<std::string>{"wss://h:18891/ds/T?snapping=false&liveTime=2000",
                                      "wss://h2:18891/ds/T?snapping=false&liveTime=2000"}));

  using namespace std::chrono;
  // The clock is read in milliseconds since the epoch, the unit of the liveTime value it is
  // compared with.
  const auto ms_now = [] {
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  };
  // Reading the clock on both sides of the call gives the bounds between which the stamp must lie,
  // however long the call takes.
  const std::uint64_t before = ms_now();
  const std::vector<std::string> live = get_dataservers(document);
  const std::uint64_t after = ms_now();
  ASSERT_EQ(live.size(), 2u);
  const std::string prefix = "wss://h:18891/ds/T?snapping=false&liveTime=";
  // The prefix is checked before the digits are cut off behind it; otherwise a changed address
  // would be parsed as a number.
  ASSERT_EQ(live[0].substr(0, prefix.size()), prefix);
  const std::uint64_t stamp = std::stoull(live[0].substr(prefix.size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Both addresses of one call must carry the same time, so the second is rebuilt from the stamp
  // of the first.
  EXPECT_EQ(live[1], "wss://h2:18891/ds/T?snapping=false&liveTime=" + std::to_string(stamp));
}

// An address that must not be converted has the same text in uri and expected.
struct ConvertCase {
  const char* name;
  const char* uri;
  const char* expected;
};

void PrintTo(const ConvertCase& c, std::ostream* os) {
  *os << c.name;
}

class ToWssUri : public ::testing::TestWithParam<ConvertCase> {};

// The port gets a 1 in front of its digits, not an added amount: 8891 becomes 18891, 80 becomes
// 180 and 30000 becomes 130000. It is read as a number first, so 08891 also gives 18891. The
// largest input is 65535, giving 165535, and 65536 leaves the address unchanged.
TEST_P(ToWssUri, ConvertsOrLeavesUnchanged) {
  EXPECT_EQ(_to_wss_uri(GetParam().uri), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    LiveServers, ToWssUri,
    ::testing::Values(
        ConvertCase{"ipv4_host_unchanged", "ws://10.0.0.5:8891", "ws://10.0.0.5:8891"},
        ConvertCase{"localhost_unchanged", "ws://localhost:8891", "ws://localhost:8891"},
        ConvertCase{"upper_case_localhost_unchanged", "ws://LOCALHOST:8891/x", "ws://LOCALHOST:8891/x"},
        ConvertCase{"staging_port_unchanged", "ws://h:20895", "ws://h:20895"},
        ConvertCase{"staging_port_range_lower_end", "ws://h:20891/x", "ws://h:20891/x"},
        ConvertCase{"staging_port_range_upper_end", "ws://h:20899/x", "ws://h:20899/x"},
        ConvertCase{"below_staging_ports", "ws://h:20890/x", "wss://h:120890/x"},
        ConvertCase{"above_staging_ports", "ws://h:20900/x", "wss://h:120900/x"},
        ConvertCase{"already_tls_unchanged", "wss://h:8891", "wss://h:8891"},
        ConvertCase{"scheme_case_is_exact", "WS://h:8891", "WS://h:8891"},
        ConvertCase{"other_scheme_unchanged", "http://h:8891/x", "http://h:8891/x"},
        ConvertCase{"staging_prefix_unchanged", "ws://ttstaging1:20891/ds/x", "ws://ttstaging1:20891/ds/x"},
        ConvertCase{"staging_host_unchanged", "ws://TTSTAGING2:8891/x", "ws://TTSTAGING2:8891/x"},
        ConvertCase{"no_port_only_the_scheme_changes", "ws://h/x", "wss://h/x"},
        ConvertCase{"no_port_keeps_case_and_user", "ws://U@Host/x?q", "wss://U@Host/x?q"},
        ConvertCase{"empty_port_counts_as_none", "ws://h:/x", "wss://h:/x"},
        ConvertCase{"user_info_dropped_host_lowered", "ws://user:pw@H:8891/p/q", "wss://h:18891/p/q"},
        ConvertCase{"params_query_fragment_kept", "ws://h:8891/a/b;p=1?x=1&y=2#frag",
                    "wss://h:18891/a/b;p=1?x=1&y=2#frag"},
        ConvertCase{"empty_query_and_fragment_dropped", "ws://h:8891/a?#", "wss://h:18891/a"},
        ConvertCase{"no_path", "ws://h:8891", "wss://h:18891"},
        ConvertCase{"short_port", "ws://h:80/x", "wss://h:180/x"},
        ConvertCase{"port_read_as_a_number", "ws://h:08891/x", "wss://h:18891/x"},
        ConvertCase{"five_digit_port_gives_six", "ws://h:30000/x", "wss://h:130000/x"},
        ConvertCase{"ipv4_pattern_tests_no_values", "ws://999.1.1.1:8891", "ws://999.1.1.1:8891"},
        ConvertCase{"three_groups_are_no_ipv4", "ws://1.2.3:8891/x", "wss://1.2.3:18891/x"},
        ConvertCase{"five_groups_are_no_ipv4", "ws://1.2.3.4.5:8891", "wss://1.2.3.4.5:18891"},
        ConvertCase{"four_digit_group_is_no_ipv4", "ws://1.2.3.1234:8891", "wss://1.2.3.1234:18891"},
        ConvertCase{"ipv6_keeps_its_brackets", "ws://[::1]:8891/x", "wss://[::1]:18891/x"},
        ConvertCase{"user_info_ends_at_its_last_at_sign", "ws://a@b@H:8891/x", "wss://h:18891/x"},
        ConvertCase{"at_sign_in_path_is_no_user_info", "ws://h:8891/a@b", "wss://h:18891/a@b"},
        ConvertCase{"authority_ends_at_query", "ws://h:8891?x=1", "wss://h:18891?x=1"},
        ConvertCase{"unmatched_bracket_unchanged", "ws://[::1:8891/x", "ws://[::1:8891/x"},
        ConvertCase{"second_colon_makes_no_port", "ws://h:88:99/x", "ws://h:88:99/x"},
        ConvertCase{"port_out_of_range_unchanged", "ws://h:65536/x", "ws://h:65536/x"},
        ConvertCase{"largest_port", "ws://h:65535/x", "wss://h:165535/x"},
        ConvertCase{"port_not_a_number_unchanged", "ws://h:abc/x", "ws://h:abc/x"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The full list is built first and cut afterwards, so the test can compare the shortened list with
// the whole one and check the reported total.
TEST(DataServersCap, ManyServersAreCutToTheFirstDistinctOnesWithOneText) {
  struct Case {
    const char* name;
    int entries;  // ports 10000, 10001, …, each listed `copies` times in a row
    int copies;
    bool ws_uri;  // a ws-uri, which comes first and is one more address
    // Copies do not count and a ws-uri adds one: 25 entries with a ws-uri make 26, while 20
    // entries listed three times stay 20.
    std::size_t distinct;
    // This is the smaller of distinct and 20, so a list of exactly 20 is left whole and 21 is the
    // first size to be cut.
    std::size_t kept;
    std::string status;  // "" when nothing is left out
  };
  const std::vector<Case> cases = {
      {"few", 5, 1, false, 5, 5, ""},
      {"exactly the cap", 20, 1, false, 20, 20, ""},
      {"one more than the cap", 21, 1, false, 21, 20, "Using the first 20 of 21 data servers."},
      {"thousands", 3000, 1, false, 3000, 20, "Using the first 20 of 3000 data servers."},
      {"duplicates do not count", 20, 3, false, 20, 20, ""},
      {"thousands, each twice", 3000, 2, false, 3000, 20, "Using the first 20 of 3000 data servers."},
      {"with a ws-uri", 25, 1, true, 26, 20, "Using the first 20 of 26 data servers."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::json::array servers;
    for (int i = 0; i < c.entries; ++i) {
      // The host is an IPv4 address and the ports run from 10000 to at most 12999, so the numbers
      // stay valid and distinct and differ from the ws-uri's address.
      for (int k = 0; k < c.copies; ++k) servers.emplace_back("ws://10.0.0.1:" + std::to_string(10000 + i));
    }
    boost::json::object document;
    document["dataservers"] = std::move(servers);
    if (c.ws_uri) document["parameters"] = boost::json::object{{"ws-uri", "ws://h:8891/ds"}};
    std::vector<std::string> list = get_dataservers(document, NOW_MS);
    // get_dataservers drops duplicates but does not limit the list; with 3000 entries it returns
    // 3000 addresses.
    ASSERT_EQ(list.size(), c.distinct);
    // cap_dataservers shortens the vector it is given, so a copy is kept for the comparison of
    // order below.
    const std::vector<std::string> whole = list;
    // The return value is the size before the cut, which the caller can no longer learn from the
    // list afterwards.
    const std::size_t total = cap_dataservers(list);
    EXPECT_EQ(total, c.distinct);
    ASSERT_EQ(list.size(), c.kept);
    EXPECT_TRUE(std::equal(list.begin(), list.end(), whole.begin()));  // the first ones, in order
    if (c.ws_uri) {
      // The ws-uri's address stands at the front, so it survives the cut. The document has no
      // event type, so the path ends at /ds.
      EXPECT_EQ(list.front(), std::string("wss://h:18891/ds") + QUERY);
    }
    // A status is asked for only when something was left out; equal numbers mean there is nothing
    // to report.
    const std::string status = total > list.size() ? dataservers_cap_status(list.size(), total) : "";
    EXPECT_EQ(status, c.status);
  }
  EXPECT_EQ(MAX_DATASERVERS, 20u);
  std::vector<std::string> three = {"a", "b", "c"};
  // A limit passed by the caller replaces the usual 20: three entries cut to two still return 3,
  // and a and b remain.
  EXPECT_EQ(cap_dataservers(three, 2), 3u);
  EXPECT_EQ(three, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dataservers_cap_status(1, 2), "Using the first 1 of 2 data servers.");
}

}  // namespace
}  // namespace quaymark
