// The forwarder's pure rules as tables: when a live report is stale, when a mark has moved, when a
// move goes out or is held back by the send limit, and how course changes are named and told.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "forwarding/course_watch.hpp"
#include "forwarding/mark_tracker.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

// A mark the outputs last got at (lat, lon), never sent by the live path.
TrackedMark sent_at(double lat, double lon) {
  // The send time and feed time stay at their defaults, so has_moved gets a position to measure
  // from while decide finds no earlier send that could hold a move back.
  TrackedMark mark;
  mark.last_sent_lat = lat;
  mark.last_sent_lon = lon;
  return mark;
}

// Decisions are compared as words so that a failed expectation prints "keep" against "send" rather
// than two bare enum values.
std::string decision_name(LiveDecision decision) {
  switch (decision) {
    case LiveDecision::stale:
      return "stale";
    case LiveDecision::keep:
      return "keep";
    case LiveDecision::hold_back:
      return "hold_back";
    case LiveDecision::send:
      return "send";
  }
  // Reached only by a value outside the four cases. With no default label in the switch, a
  // compiler that warns about unhandled enumerators can point here when one is added.
  return "?";
}

// --- moved -----------------------------------------------------------------------------------

struct MovedCase {
  const char* shows;
  TrackedMark mark;
  double lat;
  double lon;
  std::optional<double> threshold;  // none: the program's own
  bool moved;
};

// has_moved needs both halves of a sent position before it can answer no, and a difference equal
// to the threshold still counts as not moved. Either axis alone is enough to make a move, in
// either direction.
TEST(MovedRule, AwayFromWhatTheOutputsLastGotByMoreThanTheThreshold) {
  TrackedMark half_sent;
  half_sent.last_sent_lat = 60.2;
  // The boundary rows start from 0.0, or use halves such as 60.5 and 4.5, because those
  // differences are exact in a double: 60.5 - 60.0 is precisely 0.5. Measured from 60.2, a step of
  // 0.00001 would carry rounding error and could land on either side of the threshold.
  const std::vector<MovedCase> cases = {
      {"never sent: moved", TrackedMark{}, 60.2, 5.1, std::nullopt, true},
      {"only a latitude sent counts as never sent", half_sent, 60.2, 5.1, std::nullopt, true},
      {"where it was sent: not moved", sent_at(60.2, 5.1), 60.2, 5.1, std::nullopt, false},
      {"0.000005 degree north: not moved", sent_at(60.2, 5.1), 60.200005, 5.1, std::nullopt, false},
      {"0.00002 degree north: moved", sent_at(60.2, 5.1), 60.20002, 5.1, std::nullopt, true},
      {"0.00002 degree south: moved", sent_at(60.2, 5.1), 60.19998, 5.1, std::nullopt, true},
      {"0.000005 degree east: not moved", sent_at(60.2, 5.1), 60.2, 5.100005, std::nullopt, false},
      {"0.00002 degree east: moved", sent_at(60.2, 5.1), 60.2, 5.10002, std::nullopt, true},
      {"0.00002 degree west: moved", sent_at(60.2, 5.1), 60.2, 5.09998, std::nullopt, true},
      {"0.000005 degree in both: not moved", sent_at(60.2, 5.1), 60.200005, 5.100005, std::nullopt, false},
      {"latitude exactly 0.00001 degree away: not moved", sent_at(0.0, 0.0), 0.00001, 0.0, std::nullopt,
       false},
      {"longitude exactly 0.00001 degree away: not moved", sent_at(0.0, 0.0), 0.0, -0.00001, std::nullopt,
       false},
      {"latitude exactly a given threshold away: not moved", sent_at(60.0, 5.0), 60.5, 5.0, 0.5, false},
      {"longitude exactly a given threshold away: not moved", sent_at(60.0, 5.0), 60.0, 4.5, 0.5, false},
      {"just over a given threshold: moved", sent_at(60.0, 5.0), 60.5000001, 5.0, 0.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    // A row without a threshold calls the three-argument form, so the program's own default is
    // what gets tested; a number copied into this table would leave that default unchecked.
    const bool moved =
        c.threshold ? has_moved(c.mark, c.lat, c.lon, *c.threshold) : has_moved(c.mark, c.lat, c.lon);
    EXPECT_EQ(moved, c.moved);
  }
}

// --- stale -----------------------------------------------------------------------------------

struct StaleCase {
  const char* shows;
  std::optional<std::uint64_t> last_ts_ms;
  std::optional<std::uint64_t> timestamp_ms;
  bool stale;
};

// Two feed times are compared only when both are present, and equality counts as stale: against
// 1000, both 1000 and 999 are stale while 1001 is fresh.
TEST(StaleRule, OnlyAReportNotLaterThanTheMarksLastIsStale) {
  // A feed time of 0 is a real time, not a missing one: against 1000 it is stale, whereas nullopt
  // is not.
  const std::vector<StaleCase> cases = {
      {"the same feed time: stale", 1000, 1000, true},
      {"an earlier feed time: stale", 1000, 999, true},
      {"far earlier: stale", 1000, 0, true},
      {"a later feed time: fresh", 1000, 1001, false},
      {"a report without a feed time is never stale", 1000, std::nullopt, false},
      {"a mark without a last feed time takes any report", std::nullopt, 0, false},
      {"neither carries a feed time: fresh", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(is_stale(c.last_ts_ms, c.timestamp_ms), c.stale);
  }
}

// --- what a report does ----------------------------------------------------------------------

struct DecideCase {
  const char* shows;
  TrackedMark mark;
  LiveReport report;
  // When false, a report that is not stale ends in keep, however far the mark moved and however
  // long ago the last send was.
  bool may_send;
  // In seconds, on the same clock as the mark's last_sent_time; the report's feed time is in
  // milliseconds.
  double now;
  LiveDecision decision;
};

// The rows pin the precedence of the answers. Stale wins over everything, even when sending is not
// allowed; next comes keep, for a mark that may not be sent or has not moved; only a move that may
// go out is measured against the limit, which picks hold_back or send. Reordering these checks
// would turn an unmoved mark within the limit from keep into hold_back.
TEST(LiveDecisionRule, StaleKeepHoldBackOrSend) {
  constexpr double LIMIT = 1.0;  // the program's one second
  // The reports' feed time of 2000 ms is 2 s, well before this clock's 1000 s, so the rule about
  // feed times ahead of the clock plays no part in this table.
  constexpr double NOW = 1000.0;
  // The mark comes in by value, so each row gets its own changed copy and no row can affect
  // another.
  auto with = [](TrackedMark mark, std::optional<std::uint64_t> last_ts,
                 std::optional<double> last_sent_time) {
    mark.last_ts_ms = last_ts;
    mark.last_sent_time = last_sent_time;
    return mark;
  };
  const TrackedMark sent_half_a_second_ago = with(sent_at(60.2, 5.1), 1000, NOW - 0.5);
  // The limit is met as soon as the elapsed time equals it: a last send at 999.0 gives 1000.0 -
  // 999.0 = 1.0 and the move goes out, while 999.5 gives 0.5 and it is held back.
  const std::vector<DecideCase> cases = {
      {"never sent: sent at once", TrackedMark{}, {60.3, 5.3, 2000}, true, NOW, LiveDecision::send},
      {"pushed, never sent live, moved: sent",
       with(sent_at(60.2, 5.1), 1000, std::nullopt),
       {60.3, 5.1, 2000},
       true,
       NOW,
       LiveDecision::send},
      {"moved 0.5 s after the last send: held back",
       sent_half_a_second_ago,
       {60.3, 5.1, 2000},
       true,
       NOW,
       LiveDecision::hold_back},
      {"moved 1.0 s after the last send: sent",
       with(sent_at(60.2, 5.1), 1000, NOW - 1.0),
       {60.3, 5.1, 2000},
       true,
       NOW,
       LiveDecision::send},
      {"moved 2 s after the last send: sent",
       with(sent_at(60.2, 5.1), 1000, NOW - 2.0),
       {60.3, 5.1, 2000},
       true,
       NOW,
       LiveDecision::send},
      {"not moved, long after the last send: kept",
       with(sent_at(60.2, 5.1), 1000, NOW - 60.0),
       {60.200005, 5.1, 2000},
       true,
       NOW,
       LiveDecision::keep},
      {"not moved within the limit: kept, not held back",
       sent_half_a_second_ago,
       {60.2, 5.1, 2000},
       true,
       NOW,
       LiveDecision::keep},
      {"may not send, never sent: kept", TrackedMark{}, {60.3, 5.3, 2000}, false, NOW, LiveDecision::keep},
      {"may not send, moved long after the last send: kept",
       with(sent_at(60.2, 5.1), 1000, NOW - 60.0),
       {60.3, 5.1, 2000},
       false,
       NOW,
       LiveDecision::keep},
      {"may not send, within the limit: kept",
       sent_half_a_second_ago,
       {60.3, 5.1, 2000},
       false,
       NOW,
       LiveDecision::keep},
      {"the same feed time: stale, though moved and never sent",
       with(TrackedMark{}, 1000, std::nullopt),
       {60.3, 5.3, 1000},
       true,
       NOW,
       LiveDecision::stale},
      {"an earlier feed time: stale, even when it may not send",
       with(TrackedMark{}, 1000, std::nullopt),
       {60.3, 5.3, 999},
       false,
       NOW,
       LiveDecision::stale},
      {"no feed time: never stale",
       with(TrackedMark{}, 1000, std::nullopt),
       {60.3, 5.3, std::nullopt},
       true,
       NOW,
       LiveDecision::send},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    // Only the decision is compared here; the feed time that the verdict also carries is checked
    // in the tests on feed times past the wall clock.
    EXPECT_EQ(decision_name(decide(c.mark, c.report, c.may_send, c.now, LIMIT).decision),
              decision_name(c.decision));
  }
}

// One and the same move, judged 1001.0 - 1000.0 = 1.0 s after the last send, changes its outcome
// with the limit alone.
TEST(LiveDecisionRule, TheLimitIsTheOneGiven) {
  const TrackedMark mark = [] {
    TrackedMark m = sent_at(60.2, 5.1);
    // The last feed time stays unset, so the report's 2000 cannot be stale and the limit is left
    // to decide.
    m.last_sent_time = 1000.0;
    return m;
  }();
  struct Case {
    const char* shows;
    double limit;
    LiveDecision decision;
  };
  const std::vector<Case> cases = {
      {"no limit: every move goes out", 0.0, LiveDecision::send},
      {"a limit of 1.5 s holds a move 1 s later back", 1.5, LiveDecision::hold_back},
      {"a limit of 1 s lets it out", 1.0, LiveDecision::send},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(decision_name(decide(mark, LiveReport{60.3, 5.1, 2000}, true, 1001.0, c.limit).decision),
              decision_name(c.decision));
  }
}

// --- feed times past the wall clock ----------------------------------------------------------

// The rule: a feed time more than a day past the wall clock is not believed; the report counts as
// one without a feed time (never stale, its position taken, the mark's last feed time kept).
constexpr double CLOCK_S = 1700000000.0;  // the wall clock of these cases
// The same instant as CLOCK_S in milliseconds. The two must change together, since decide gets the
// clock in seconds and the rows at the edge of a day are built from this one.
constexpr std::uint64_t CLOCK_MS = 1700000000000ULL;
// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::uint64_t DAY_MS = 86400000ULL;
// The largest value the type holds, where careless arithmetic shows: adding 1 wraps to 0, which
// would make the time look old instead of far ahead.
constexpr std::uint64_t FAR_FUTURE_MS = 18446744073709551615ULL;  // 2^64 - 1

struct FeedTimeCase {
  const char* shows;
  std::optional<std::uint64_t> last_ts_ms;
  std::optional<std::uint64_t> timestamp_ms;
  LiveDecision decision;
  std::optional<std::uint64_t> kept_ts_ms;  // the mark's feed time afterwards
};

// The edge lies between two neighbouring milliseconds: 1700086400000, exactly a day past the
// clock, is believed and stored, and 1700086400001 is not.
TEST(LiveDecisionRule, AFeedTimeMoreThanADayPastTheClockIsNotBelieved) {
  const std::vector<FeedTimeCase> cases = {
      {"a later honest time becomes the last", CLOCK_MS - 5000, CLOCK_MS, LiveDecision::send, CLOCK_MS},
      {"an hour ahead is believed", CLOCK_MS, CLOCK_MS + 3600000, LiveDecision::send, CLOCK_MS + 3600000},
      {"exactly a day ahead is believed", CLOCK_MS, CLOCK_MS + DAY_MS, LiveDecision::send, CLOCK_MS + DAY_MS},
      {"a day and a millisecond ahead: taken, the last time kept", CLOCK_MS, CLOCK_MS + DAY_MS + 1,
       LiveDecision::send, CLOCK_MS},
      {"2^64 - 1: taken, the last time kept", CLOCK_MS, FAR_FUTURE_MS, LiveDecision::send, CLOCK_MS},
      {"2^64 - 1 on a mark without a time: taken, still without one", std::nullopt, FAR_FUTURE_MS,
       LiveDecision::send, std::nullopt},
      {"2^64 - 1 is not stale even against a later last time", CLOCK_MS + 1000, FAR_FUTURE_MS,
       LiveDecision::send, CLOCK_MS + 1000},
      {"an earlier honest time is still stale", CLOCK_MS, CLOCK_MS - 1, LiveDecision::stale, CLOCK_MS},
      {"no feed time keeps the last", CLOCK_MS, std::nullopt, LiveDecision::send, CLOCK_MS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    // This mark has no sent position and no send time, so any report that is not stale is sent;
    // the decision therefore shows the staleness rule alone.
    TrackedMark mark;
    mark.last_ts_ms = c.last_ts_ms;
    const LiveVerdict verdict = decide(mark, LiveReport{60.3, 5.1, c.timestamp_ms}, true, CLOCK_S, 1.0);
    EXPECT_EQ(decision_name(verdict.decision), decision_name(c.decision));
    // decide hands back the feed time for the caller to store. For a stale report that is the old
    // one: CLOCK_MS - 1 against CLOCK_MS leaves CLOCK_MS.
    EXPECT_EQ(verdict.last_ts_ms, c.kept_ts_ms);
  }
}

// The wild time in the second report leaves CLOCK_MS as the last one, so CLOCK_MS + 2000 is still
// later and goes out. Had 2^64 - 1 been stored, each honest report after it would be stale.
TEST(LiveDecisionRule, OneWildFeedTimeDoesNotFreezeTheMark) {
  // Reports of one mark in turn, each stored as the forwarder stores it; the clock runs on.
  struct Report {
    std::uint64_t timestamp_ms;
    double lat;
    LiveDecision decision;
  };
  const std::vector<Report> reports = {
      {CLOCK_MS, 60.1, LiveDecision::send},         {FAR_FUTURE_MS, 60.2, LiveDecision::send},
      {CLOCK_MS + 2000, 60.3, LiveDecision::send},  {CLOCK_MS + 4000, 60.4, LiveDecision::send},
      {CLOCK_MS + 3000, 60.5, LiveDecision::stale},  // older than the last honest one
  };
  TrackedMark mark;
  double now = CLOCK_S;
  for (const Report& r : reports) {
    SCOPED_TRACE(r.lat);
    const LiveVerdict verdict = decide(mark, LiveReport{r.lat, 5.1, r.timestamp_ms}, true, now, 1.0);
    EXPECT_EQ(decision_name(verdict.decision), decision_name(r.decision));
    // Stored whatever the decision, because the verdict already carries the old time when the
    // report's own must not replace it.
    mark.last_ts_ms = verdict.last_ts_ms;
    // Position and send time advance only on a send, so that movement and the limit are measured
    // from what the outputs really got.
    if (verdict.decision == LiveDecision::send) {
      mark.last_sent_lat = r.lat;
      mark.last_sent_lon = 5.1;
      mark.last_sent_time = now;
    }
    // Two seconds exceed the 1.0 s limit and each latitude differs by 0.1, so neither hold_back
    // nor keep can hide the effect of the feed times.
    now += 2.0;
  }
  // The stale fifth report leaves no trace: the time is still that of the fourth, and so is the
  // latitude, 60.4 and not 60.5.
  EXPECT_EQ(mark.last_ts_ms, std::optional<std::uint64_t>(CLOCK_MS + 4000));
  EXPECT_EQ(mark.last_sent_lat, std::optional<double>(60.4));
}

// --- course changes --------------------------------------------------------------------------

TEST(CourseNames, TheLoadsCourseThenNumberedChanges) {
  struct Case {
    int change_number;
    std::string name;
  };
  // Change 0 takes no suffix; from 1 on the number is appended in plain decimal without padding.
  const std::vector<Case> cases = {
      {0, "TT"},
      {1, "TTChange1"},
      {2, "TTChange2"},
      {10, "TTChange10"},
  };
  for (const auto& c : cases) EXPECT_EQ(course_name(c.change_number), c.name) << "change " << c.change_number;
}

struct ChangeCase {
  const char* shows;
  std::vector<json::value> held;
  std::vector<json::value> fresh;
  bool change;
};

// Routes are compared whole, by count, order and kind of value. The one exception is an empty
// fresh route, which does not count as the loss of the held one.
TEST(CourseChangeRule, SomeControlPointsThatDifferFromTheHeldOnes) {
  const std::vector<json::value> held = {json::value("mi-start"), json::value("mi-windward")};
  const std::vector<ChangeCase> cases = {
      {"an empty fresh route is never a change", held, {}, false},
      {"empty after empty: no change", {}, {}, false},
      {"the same values in the same order: no change",
       held,
       {json::value("mi-start"), json::value("mi-windward")},
       false},
      {"the same values in another order: a change",
       held,
       {json::value("mi-windward"), json::value("mi-start")},
       true},
      {"one value replaced: a change", held, {json::value("mi-start"), json::value("mi-offset")}, true},
      {"one more value: a change",
       held,
       {json::value("mi-start"), json::value("mi-windward"), json::value("mi-start")},
       true},
      {"one value fewer: a change", held, {json::value("mi-start")}, true},
      {"a first route after none: a change", {}, {json::value("mi-start")}, true},
      {"the same text as another kind of value: a change", {json::value("1")}, {json::value(1)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    // The order of the arguments matters, since only an empty fresh route is excused: one point
    // after none is a change, none after one is not.
    EXPECT_EQ(is_course_change(c.held, c.fresh), c.change);
  }
}

}  // namespace
}  // namespace quaymark
