// `run`: the headless forwarder. Loads, pushes, follows the live feed and the course, and keeps
// the heartbeat going until it is interrupted.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli/cli_common.hpp"
#include "cli/commands.hpp"

namespace quaymark::cli {

namespace {

std::atomic<bool> g_stop_requested{false};

extern "C" void request_stop(int /*signal*/) { g_stop_requested.store(true); }

constexpr auto HEARTBEAT_INTERVAL = std::chrono::seconds(5);
constexpr auto STOP_CHECK_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

int run_run(const Args& args) {
  CommandOptions options;
  if (auto error = parse_command_options(args, true, options)) return usage_error("run", *error);

  g_stop_requested.store(false);
  const auto previous_int = std::signal(SIGINT, request_stop);
  const auto previous_term = std::signal(SIGTERM, request_stop);
  struct RestoreSignals {
    decltype(previous_int) on_int;
    decltype(previous_term) on_term;
    ~RestoreSignals() {
      std::signal(SIGINT, on_int == SIG_ERR ? SIG_DFL : on_int);
      std::signal(SIGTERM, on_term == SIG_ERR ? SIG_DFL : on_term);
    }
  } restore{previous_int, previous_term};

  auto session = TracTracSession::create(
      [](const std::string& message) { print_err_line(time_stamp() + message); });
  if (!load_for_command(*session, options)) return EXIT_FAILED;
  auto link = open_printing_link(options);
  if (!link) return EXIT_FAILED;
  session->set_udp(link);
  session->push_marks_to_expedition();
  if (!session->is_historical()) session->start_live();

  auto next_heartbeat = std::chrono::steady_clock::now();
  while (!g_stop_requested.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_heartbeat) {
      link->send_heartbeat();
      next_heartbeat = now + HEARTBEAT_INTERVAL;
    }
    std::this_thread::sleep_for(STOP_CHECK_INTERVAL);
  }

  session->stop_live();
  session->set_udp(nullptr);
  link->close();
  return EXIT_LOADED;
}

}  // namespace quaymark::cli
