// The folding of `run`'s status lines that repeat, alone or as a round: what the reader sees for a
// given run of lines, ticks and the end.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/repeat_folder.hpp"

namespace quaymark::cli {
namespace {

// What a feed that cannot reach its one server prints each round; the address carries the time
// of each attempt.
std::vector<std::string> unreachable_round(int attempt) {
  const std::string url = "ws://127.0.0.1:9/feed?snapping=false&liveTime=17000000" + std::to_string(attempt);
  return {
      "Connecting to ws://127.0.0.1:9/feed?snapping=false&liveTime=1700000000 \u2026",
      "Failed ws://127.0.0.1:9/feed: WS connect failed for " + url + ": connect failed: Connection refused",
      "All servers unreachable.  Retrying in 3 s\u2026"};
}

// A line of the input: a message, or "<tick>" for a heartbeat.
const std::string TICK = "<tick>";

std::vector<std::string> rounds(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    for (auto& line : unreachable_round(i)) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(RepeatFolder, FoldsWhatRepeatsAndShowsEverythingElse) {
  const auto first = unreachable_round(0);
  struct Case {
    const char* shows;
    std::vector<std::string> in;
    std::vector<std::string> out;  // after the end's flush
  };
  const std::vector<Case> cases = {
      {"one line again and again", {"A", "A", "A", "A", "B"}, {"A", "\u2026 repeated 3 times", "B"}},
      {"the count comes at the end too", {"A", "A", "A"}, {"A", "\u2026 repeated 2 times"}},
      {"no repeat, no count", {"A", "B", "A", "C"}, {"A", "B", "A", "C"}},
      {"a round of the unreachable feed, its times ignored", join({{"Loaded"}, rounds(13), {"Stopped."}}),
       join({{"Loaded"}, first, {"\u2026 repeated 12 times", "Stopped."}})},
      {"a round cut short: its lines come after the count",
       join({rounds(3), {first[0], "Connected: ws://127.0.0.1:9/feed"}}),
       join({first, {"\u2026 repeated 2 times", first[0], "Connected: ws://127.0.0.1:9/feed"}})},
      {"a round never reaches back past a count", join({{"Sent 1"}, rounds(3), {"Sent 1"}, rounds(3)}),
       join({{"Sent 1"}, first, {"\u2026 repeated 2 times", "Sent 1"}, first, {"\u2026 repeated 2 times"}})},
      {"a round held through a whole tick is shown",
       join({rounds(2), {first[0], TICK, "Connected: x", TICK, TICK}}),
       join({first, {"\u2026 repeated 1 time", first[0], "Connected: x"}})},
      {"one tick inside a round does not break it", join({rounds(2), {first[0], TICK, first[1], first[2]}}),
       join({first, {"\u2026 repeated 2 times"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    std::vector<std::string> printed;
    RepeatFolder folder([&](const std::string& line) { printed.push_back(line); });
    for (const auto& line : c.in) {
      if (line == TICK) {
        folder.tick();
      } else {
        folder.add("", line);
      }
    }
    folder.flush();
    EXPECT_EQ(printed, c.out);
  }
}

TEST(RepeatFolder, TheCountCarriesTheStampOfTheLastRepeat) {
  std::vector<std::string> printed;
  RepeatFolder folder([&](const std::string& line) { printed.push_back(line); });
  folder.add("[1] ", "A");
  folder.add("[2] ", "A");
  folder.add("[3] ", "A");
  folder.add("[4] ", "B");
  EXPECT_THAT(printed, ::testing::ElementsAre("[1] A", "[3] \u2026 repeated 2 times", "[4] B"));
}

TEST(RepeatFolder, RoundsLongerThanTheBoundAreNotFolded) {
  std::vector<std::string> printed;
  RepeatFolder folder([&](const std::string& line) { printed.push_back(line); }, 2);
  for (int i = 0; i < 2; ++i) {
    for (const char* line : {"A", "B", "C"}) folder.add("", line);
  }
  folder.flush();
  EXPECT_THAT(printed, ::testing::ElementsAre("A", "B", "C", "A", "B", "C"));
}

}  // namespace
}  // namespace quaymark::cli
