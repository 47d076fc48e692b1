// Figures of the live feed over a local WebSocket server: frame-to-callback latency, the CPU
// an idle connected feed uses, and the time stop() takes in each state of the feed thread.
//
//   feed_bench [frames] [idle-seconds]     defaults: 2000 frames, 10 s
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/frame_builder.hpp"
#include "support/ws_server.hpp"
#include "tractrac/feed/live_updater.hpp"

namespace {

using namespace std::chrono_literals;
using quaymark::LiveUpdaterOptions;
using quaymark::TracTracLiveUpdater;
using quaymark::test::After;
using quaymark::test::FrameBuilder;
using quaymark::test::Upgrade;
using quaymark::test::WsTestServer;
using Clock = std::chrono::steady_clock;

const std::string MARK_ID = "00010203-0405-0607-0809-0a0b0c0d0e0f";

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Statuses seen so far, for waiting on a state of the feed.
struct Statuses {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::function<void(const std::string&)> callback() {
    return [this](const std::string& s) {
      std::lock_guard lock(mutex);
      seen.push_back(s);
    };
  }
  bool wait_prefix(const std::string& prefix) {
    return WsTestServer::eventually([&] {
      std::lock_guard lock(mutex);
      return std::any_of(seen.begin(), seen.end(),
                         [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    });
  }
};

void latency(int frames) {
  WsTestServer server;
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  Clock::time_point last_arrival;
  Statuses statuses;
  auto updater = TracTracLiveUpdater::create(
      {server.url()},
      [&](std::string_view, double, double, std::optional<std::uint64_t>) {
        std::lock_guard lock(mutex);
        last_arrival = Clock::now();
        ++count;
        arrived.notify_all();
      },
      statuses.callback());
  updater->start();
  if (!statuses.wait_prefix("Connected: ")) {
    std::printf("latency: the feed did not connect\n");
    return;
  }
  std::this_thread::sleep_for(100ms);  // let the subscription settle

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    std::string frame =
        FrameBuilder()
            .mark(MARK_ID, 60.0 + i * 1e-6, 5.0, 1700000000000ULL + static_cast<std::uint64_t>(i))
            .take();
    auto sent = Clock::now();
    server.send_binary(std::move(frame));
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, 10s, [&] { return count == i + 1; })) {
      std::printf("latency: frame %d never arrived\n", i);
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(last_arrival - sent).count());
  }
  updater->stop();
  std::printf(
      "frame -> on_position latency over %d frames (permessage-deflate): p50 %.1f us, p99 %.1f us, max %.1f "
      "us\n",
      frames, percentile(micros, 50), percentile(micros, 99),
      *std::max_element(micros.begin(), micros.end()));
}

void idle_cpu(int seconds) {
  WsTestServer server;
  Statuses statuses;
  auto updater = TracTracLiveUpdater::create({server.url()}, {}, statuses.callback());
  updater->start();
  if (!statuses.wait_prefix("Connected: ")) {
    std::printf("idle CPU: the feed did not connect\n");
    return;
  }
  std::this_thread::sleep_for(200ms);
  const std::clock_t cpu_start = std::clock();
  const auto wall_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  updater->stop();
  std::printf(
      "idle connected feed: %.4f s CPU in %.1f s = %.3f %% of one core (whole process, server idle too)\n",
      cpu, wall, 100.0 * cpu / wall);
}

void stop_times() {
  struct State {
    const char* name;
    std::function<void(WsTestServer&)> prepare;
    bool refused;
    const char* wait_for;
  };
  const std::vector<State> states = {
      {"connecting (upgrade never answered)",
       [](WsTestServer& s) {
         s.set_default_script({Upgrade::never_answer, {}, After::stay_open});
       },
       false, "Connecting to "},
      {"connected (idle)", [](WsTestServer&) {}, false, "Connected: "},
      {"pausing (all addresses failed)", [](WsTestServer&) {}, true, "All servers unreachable."},
  };
  for (const auto& state : states) {
    std::vector<double> millis;
    for (int run = 0; run < 10; ++run) {
      WsTestServer server;
      state.prepare(server);
      Statuses statuses;
      LiveUpdaterOptions options;
      options.retry_pause = 60s;
      auto updater = TracTracLiveUpdater::create({state.refused ? WsTestServer::refused_url() : server.url()},
                                                 {}, statuses.callback(), {}, options);
      updater->start();
      statuses.wait_prefix(state.wait_for);
      if (!state.refused) {
        // Connecting counts once the server holds the request; connected once subscribed.
        WsTestServer::eventually([&] {
          auto c = server.connections();
          return !c.empty() && !c[0].headers.empty();
        });
      }
      std::this_thread::sleep_for(50ms);
      auto begin = Clock::now();
      updater->stop();
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      if (updater->is_running()) std::printf("  (the feed thread outlived stop)\n");
    }
    std::printf("stop() while %s: median %.2f ms, max %.2f ms over %zu runs\n", state.name,
                percentile(millis, 50), *std::max_element(millis.begin(), millis.end()), millis.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  latency(frames);
  stop_times();
  idle_cpu(seconds);
  return 0;
}
