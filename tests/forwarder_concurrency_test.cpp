// The forwarder under its five kinds of threads at once: overlapping pushes, a feed delivering
// thousands of positions a second, class switches, course changes and renewals. Built to run
// under ThreadSanitizer; the checks here are the ones a race would break.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::FrameBuilder;
using test::LiveRace;
using test::OFFSET;
using test::START_1;
using test::START_2;
using test::WINDWARD;

// Mark id and name of every mark sentence received; fails the test when a number serves two
// names or a name two numbers.
void expect_one_number_per_mark(const std::vector<std::string>& lines) {
  std::map<std::string, std::set<std::string>> names_of_id;
  std::map<std::string, std::set<std::string>> ids_of_name;
  for (const auto& line : lines) {
    if (line.rfind("#M,", 0) != 0) continue;
    const auto id_end = line.find(',', 3);
    const auto name_end = line.find(',', id_end + 1);
    const std::string id = line.substr(3, id_end - 3);
    const std::string name = line.substr(id_end + 1, name_end - id_end - 1);
    names_of_id[id].insert(name);
    ids_of_name[name].insert(id);
  }
  EXPECT_FALSE(names_of_id.empty());
  for (const auto& [id, names] : names_of_id) EXPECT_EQ(names.size(), 1u) << "mark id " << id;
  for (const auto& [name, ids] : ids_of_name) EXPECT_EQ(ids.size(), 1u) << "mark " << name;
}

std::string gate_uuid(int k) {
  char text[40];
  std::snprintf(text, sizeof text, "5a000000-0000-4000-8000-0000000001%02x", k);
  return text;
}

// lat - lon of every mark's positions in the storm below.
std::map<std::string, double> mark_differences(int gates) {
  std::map<std::string, double> difference;
  difference[START_1] = 60.2 - 5.1;
  difference[START_2] = 60.2 - 5.2;
  difference[OFFSET] = 60.25 - 5.05;
  difference[WINDWARD] = 55.3;
  for (int k = 0; k < gates; ++k) difference[gate_uuid(k)] = 55.0 + 0.01 * k;
  return difference;
}

// The k-th course change of the storm: a new gate while there are gates left, and both routes
// through one of them, the Blue one in alternating order.
void add_gate_and_reroute(json::object& d, int k, int gates) {
  if (k < gates) {
    json::object gate_mark{{"uuid", gate_uuid(k)}, {"lat", 60.0 + 0.01 * k}, {"lon", 5.0}};
    d["mapItems"].as_array().push_back(json::object{{"uuid", "mi-gate-" + std::to_string(k)},
                                                    {"name", "Gate " + std::to_string(k)},
                                                    {"positionedItems", json::array{gate_mark}}});
  }
  const std::string gate = "mi-gate-" + std::to_string(k % gates);
  json::array blue =
      (k % 2) ? json::array{gate, "mi-windward", OFFSET} : json::array{OFFSET, "mi-windward", gate};
  json::object& routes = d["routes"].as_object();
  routes["route-blue"] = json::object{{"control_points", blue}};
  routes["route-default"] = json::object{{"control_points", json::array{"mi-start", gate}}};
}

std::vector<std::string> keys_of(const std::map<std::string, double>& table) {
  std::vector<std::string> keys;
  for (const auto& entry : table) keys.push_back(entry.first);
  return keys;
}

// A course of 16 buoys, each with a position, and no classes.
void sixteen_buoy_course(json::object& d) {
  json::array items;
  json::array cps;
  for (int k = 0; k < 16; ++k) {
    items.push_back(
        json::object{{"uuid", "mi-" + std::to_string(k)},
                     {"name", "Buoy " + std::to_string(k)},
                     {"positionedItems",
                      json::array{json::object{{"uuid", gate_uuid(k)}, {"lat", 60.0 + k}, {"lon", 5.0}}}}});
    cps.push_back(json::value("mi-" + std::to_string(k)));
  }
  d["mapItems"] = std::move(items);
  d["routes"] = json::object{{"route-default", json::object{{"control_points", std::move(cps)}}}};
  d.erase("classes");
}

TEST(ForwarderConcurrency, OverlappingPushesAnnounceOnceSendOneWholeCourseAndNeverShareANumber) {
  LiveRace race;
  race.change_document(sixteen_buoy_course);
  ASSERT_TRUE(race.s->load_race(race.url()));
  race.open_link();

  std::atomic<bool> go{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> pushers;
  pushers.reserve(4);
  for (int i = 0; i < 4; ++i) {
    pushers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      sent += race.s->push_marks();
    });
  }
  go.store(true);
  for (auto& t : pushers) t.join();

  // Each new push takes the place of the one under way: the marks Expedition got are those the
  // pushes counted, and the last push sent the whole course, in order.
  const auto lines = race.drain();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), test::course_line("TT")), 1);
  EXPECT_EQ(lines.size(), 1u + static_cast<std::size_t>(sent.load()));
  ASSERT_GE(lines.size(), 1u + 16u);
  EXPECT_LE(lines.size(), 1u + 4u * 16u);
  for (int k = 0; k < 16; ++k) {
    const std::string& line = lines[lines.size() - 16 + static_cast<std::size_t>(k)];
    EXPECT_NE(line.find(",TT_Buoy_" + std::to_string(k) + ","), std::string::npos) << line;
  }
  expect_one_number_per_mark(lines);

  // The numbers given are exactly 0 to 15.
  std::set<int> ids;
  for (int k = 0; k < 16; ++k) ids.insert(race.s.sink->mark_number(gate_uuid(k)));
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(*ids.rbegin(), 15);
}

TEST(ForwarderConcurrency, ANewLoadStopsThePushOfTheRaceItReplaces) {
  ForwarderTimings timings = test::RecordedForwarder::fast_timings();
  timings.pace = std::chrono::milliseconds(100);  // long enough to load again mid-push
  LiveRace race(timings);
  race.change_document(sixteen_buoy_course);
  ASSERT_TRUE(race.s->load_race(race.url()));
  race.open_link();

  int sent = -1;
  std::thread pusher([&] { sent = race.s->push_marks(); });
  ASSERT_TRUE(race.expedition.wait_for_count(2));  // the announcement and the first mark
  ASSERT_TRUE(race.s->load_race(race.url()));
  pusher.join();
  race.s->sync();

  // What the first push had not sent yet stays unsent, and it sums nothing up.
  const auto lines = race.drain();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), test::course_line("TT"));
  EXPECT_EQ(static_cast<int>(lines.size()), 1 + sent);
  EXPECT_LT(sent, 16);
  for (const auto& m : race.s.recorder.messages()) EXPECT_EQ(m.rfind("Sent ", 0), std::string::npos) << m;
}

TEST(ForwarderConcurrency, OverlappingStartsLeaveOneFeedRunning) {
  LiveRace race;
  ASSERT_TRUE(race.s->load_race(race.url()));
  std::vector<std::thread> starters;
  starters.reserve(3);
  for (int t = 0; t < 3; ++t) {
    starters.emplace_back([&] {
      for (int i = 0; i < 8; ++i) race.s->start_live();
    });
  }
  for (auto& t : starters) t.join();

  // Every connection but the one the forwarder holds ends; the held one stays.
  const auto open_connections = [&] {
    std::size_t open = 0;
    for (const auto& c : race.feed.connections()) open += c.ended ? 0 : 1;
    return open;
  };
  EXPECT_TRUE(test::wait_until([&] { return race.feed.accepted() > 0 && open_connections() == 1; }));
  EXPECT_TRUE(race.s->is_live());
  race.s->stop_live();
  EXPECT_TRUE(test::wait_until([&] { return open_connections() == 0; }));
}

TEST(ForwarderConcurrency, FeedStormWithPushesClassSwitchesCourseChangesAndRenewals) {
  ForwarderTimings timings = test::RecordedForwarder::fast_timings();
  timings.history_wait = std::chrono::milliseconds(300);
  timings.course_poll_interval = std::chrono::milliseconds(50);
  timings.min_live_send_interval_s = 0.05;
  LiveRace race(timings);
  ASSERT_TRUE(race.s->load_race(race.url()));
  race.open_link();
  ASSERT_TRUE(race.s->start_live());
  ASSERT_TRUE(race.wait_subscribed());

  // Every position of a mark, from the document or the feed, keeps lat - lon at the mark's own
  // difference, so a reader that got half of one pair and half of another sees it.
  constexpr int kGates = 12;
  const std::map<std::string, double> difference = mark_differences(kGates);
  const std::vector<std::string> moving = keys_of(difference);
  auto difference_of = [&difference](const std::string& uuid) {
    auto found = difference.find(uuid);
    return found == difference.end() ? 0.0 : found->second;
  };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto running = [&] { return std::chrono::steady_clock::now() < deadline; };
  std::atomic<long> positions_sent{0};
  std::atomic<int> torn_reads{0};
  std::atomic<int> broken_tables{0};
  std::atomic<int> course_changes_made{0};
  std::vector<std::thread> threads;
  threads.reserve(6);

  threads.emplace_back([&] {  // the feed server writes frames of 50 positions
    std::uint64_t ts = 1'000'000;
    std::size_t next = 0;
    while (running()) {
      FrameBuilder frame;
      for (int i = 0; i < 50; ++i, ++next) {
        const std::string& uuid = moving[next % moving.size()];
        const double lon = 5.0 + 0.0001 * static_cast<double>(next % 1000);
        frame.mark(uuid, lon + difference_of(uuid), lon, ++ts);
      }
      if (next % 2000 == 0) frame.end_stored_data(26);
      if (race.send(frame.take())) positions_sent += 50;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  threads.emplace_back([&] {  // pushes
    while (running()) race.s->push_marks();
  });
  threads.emplace_back([&] {  // class switches
    const std::vector<std::optional<std::string>> choices = {"cls-alpha", "cls-blue", std::nullopt};
    for (std::size_t i = 0; running(); ++i) {
      race.s->set_selected_class(choices[i % choices.size()]);
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  threads.emplace_back([&] {  // the document's course changes, bringing new gates
    for (int k = 0; running(); ++k) {
      race.change_document([k](json::object& d) { add_gate_and_reroute(d, k, kGates); });
      ++course_changes_made;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  threads.emplace_back([&] {  // the window's renewal
    while (running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      race.s->stop_live(true);
      race.s->start_live();
    }
  });
  threads.emplace_back([&] {  // the window reading the tables
    while (running()) {
      const auto course = race.s.race().course_marks();
      const auto table = race.s.race().marks();
      std::set<std::string> once;
      for (const auto& mark : course) {
        const auto* record = table->find(mark->uuid);
        if (record == nullptr || record->get() != mark.get() || !once.insert(mark->uuid).second)
          ++broken_tables;
      }
      for (const auto& [uuid, mark] : *table) {
        const MarkPosition pos = race.s.race().position_of(*mark);
        if (pos.has_position() && std::abs((*pos.lat - *pos.lon) - difference_of(uuid)) > 1e-6) ++torn_reads;
      }
    }
  });
  for (auto& t : threads) t.join();
  race.s->stop_live();

  EXPECT_GT(positions_sent.load(), 1000);
  EXPECT_GT(course_changes_made.load(), 3);
  EXPECT_GT(race.s->course_change_count(), 0);
  EXPECT_EQ(torn_reads.load(), 0);
  EXPECT_EQ(broken_tables.load(), 0);
  expect_one_number_per_mark(test::sentences(race.expedition));

  // Numbers are dense from 0 over every mark the forwarder knows.
  const auto table = race.s.race().marks();
  std::set<int> ids;
  for (const auto& entry : *table) ids.insert(race.s.sink->mark_number(entry.first));
  EXPECT_EQ(ids.size(), table->size());
  EXPECT_EQ(ids.empty() ? -1 : *ids.rbegin(), static_cast<int>(ids.size()) - 1);
}

}  // namespace
}  // namespace quaymark
