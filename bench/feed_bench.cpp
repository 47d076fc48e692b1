// Figures of the live feed over a local WebSocket server: frame-to-callback latency, the CPU
// an idle connected feed uses, the time stop() takes in each state of the feed thread, and the
// rate at which it connects to a server that upgrades and closes at once. Each figure is measured
// over every transport this build has (the feed process, the in-process OpenSSL client), each line
// opening with the transport's name.
//
//   feed_bench [frames] [idle-seconds] [rate-seconds]     defaults: 2000 frames, 10 s, 3 s
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "support/frame_builder.hpp"
#include "support/ws_server.hpp"
#include "tractrac/feed/feed_transport.hpp"
#include "tractrac/feed/live_updater.hpp"
#include "tractrac/feed/process_ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using quaymark::FeedTransport;
using quaymark::LiveUpdaterOptions;
using quaymark::TracTracLiveUpdater;
using quaymark::test::After;
using quaymark::test::FrameBuilder;
using quaymark::test::Upgrade;
using quaymark::test::WsTestServer;
using Clock = std::chrono::steady_clock;

const std::string MARK_ID = "00010203-0405-0607-0809-0a0b0c0d0e0f";

// The feed's options for one transport; for the feed process, the last client made is kept so that
// the process's own CPU time can be read.
struct Transport {
  FeedTransport kind;
  std::string name;
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::shared_ptr<quaymark::ProcessWebSocketClient>> last =
      std::make_shared<std::shared_ptr<quaymark::ProcessWebSocketClient>>();

  LiveUpdaterOptions options() const {
    LiveUpdaterOptions o;
    o.make_client = [kind = kind, mutex = mutex,
                     last = last]() -> std::shared_ptr<quaymark::WebSocketClient> {
      if (kind == FeedTransport::in_process) return quaymark::make_websocket_client(kind);
      auto client = quaymark::make_process_websocket_client();
      std::lock_guard lock(*mutex);
      *last = client;
      return client;
    };
    return o;
  }
  int process_id() const {
    std::lock_guard lock(*mutex);
    return *last ? (*last)->process_id() : -1;
  }
};

// CPU seconds a process of ours has used; 0 where the system does not say or when it is gone.
double process_cpu_seconds(int id) {
  return quaymark::process_cpu_seconds(id).value_or(0.0);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Statuses seen so far, for waiting on a state of the feed.
struct Statuses {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::function<void(const quaymark::StatusText&)> callback() {
    return [this](const quaymark::StatusText& s) {
      std::lock_guard lock(mutex);
      seen.push_back(s.text);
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

void latency(const Transport& transport, int frames) {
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
      statuses.callback(), {}, transport.options());
  updater->start();
  if (!statuses.wait_prefix("Connected: ")) {
    std::printf("%s: latency: the feed did not connect\n", transport.name.c_str());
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
      std::printf("%s: latency: frame %d never arrived\n", transport.name.c_str(), i);
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(last_arrival - sent).count());
  }
  updater->stop();
  std::printf(
      "%s: frame -> on_position latency over %d frames (permessage-deflate): p50 %.1f us, p99 %.1f us, max "
      "%.1f us\n",
      transport.name.c_str(), frames, percentile(micros, 50), percentile(micros, 99),
      *std::max_element(micros.begin(), micros.end()));
}

void idle_cpu(const Transport& transport, int seconds) {
  WsTestServer server;
  Statuses statuses;
  auto updater =
      TracTracLiveUpdater::create({server.url()}, {}, statuses.callback(), {}, transport.options());
  updater->start();
  if (!statuses.wait_prefix("Connected: ")) {
    std::printf("%s: idle CPU: the feed did not connect\n", transport.name.c_str());
    return;
  }
  std::this_thread::sleep_for(200ms);
  // The feed process's own time counts too.
  const int child = transport.process_id();
  const double child_start = process_cpu_seconds(child);
  const std::clock_t cpu_start = std::clock();
  const auto wall_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC +
                     (process_cpu_seconds(child) - child_start);
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  updater->stop();
  std::printf(
      "%s: idle connected feed: %.4f s CPU in %.1f s = %.3f %% of one core (whole process and feed process, "
      "server idle too)\n",
      transport.name.c_str(), cpu, wall, 100.0 * cpu / wall);
}

void stop_times(const Transport& transport) {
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
      LiveUpdaterOptions options = transport.options();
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
    std::printf("%s: stop() while %s: median %.2f ms, max %.2f ms over %zu runs\n", transport.name.c_str(),
                state.name, percentile(millis, 50), *std::max_element(millis.begin(), millis.end()),
                millis.size());
  }
}

// A document's worth of addresses on one server that upgrades and closes every connection.
void connection_rate(const Transport& transport, int seconds) {
  struct Setting {
    const char* name;
    std::chrono::milliseconds quick_failure_pause;
    std::size_t max_addresses;
  };
  const std::vector<Setting> settings = {
      {"no pause between addresses, no cap", 0ms, SIZE_MAX},
      {"defaults (quick-failure pause, cap)", LiveUpdaterOptions{}.quick_failure_pause,
       LiveUpdaterOptions{}.max_addresses},
  };
  for (const auto& setting : settings) {
    WsTestServer server;
    server.set_default_script({Upgrade::close_after_upgrade, {}, After::close});
    std::vector<std::string> uris;
    for (int i = 0; i < 3000; ++i) uris.push_back(server.url("/s" + std::to_string(i)));
    Statuses statuses;
    LiveUpdaterOptions options = transport.options();
    options.quick_failure_pause = setting.quick_failure_pause;
    options.max_addresses = setting.max_addresses;
    auto updater = TracTracLiveUpdater::create(std::move(uris), {}, statuses.callback(), {}, options);
    const auto begin = Clock::now();
    updater->start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::size_t accepted = server.accepted();
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    updater->stop();
    std::size_t lines = 0;
    {
      std::lock_guard lock(statuses.mutex);
      lines = statuses.seen.size();
    }
    std::printf(
        "%s: server closing at once, 3000 addresses, %s: %zu connections in %.1f s = %.1f/s, %zu status "
        "lines\n",
        transport.name.c_str(), setting.name, accepted, wall, static_cast<double>(accepted) / wall, lines);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const int rate_seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::vector<Transport> transports;
  if (quaymark::feed_process_built()) {
    transports.push_back({FeedTransport::feed_process,
                          std::string(quaymark::feed_transport_name(FeedTransport::feed_process))});
  }
  transports.push_back(
      {FeedTransport::in_process, std::string(quaymark::feed_transport_name(FeedTransport::in_process))});
  for (const auto& transport : transports) {
    connection_rate(transport, rate_seconds);
    latency(transport, frames);
    stop_times(transport);
    idle_cpu(transport, seconds);
  }
  return 0;
}
