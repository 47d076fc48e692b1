#include "cli/cli_signals.hpp"

#include <atomic>
#include <csignal>

namespace quaymark::cli {

namespace {

// A signal handler can reach nothing but a flag of its own.
std::atomic<bool> g_stop_requested{false};

extern "C" void request_stop(int /*signal*/) {
  g_stop_requested.store(true);
}

using Handler = void (*)(int);
Handler g_previous_int = SIG_DFL;
Handler g_previous_term = SIG_DFL;

}  // namespace

StopSignals::StopSignals() {
  g_stop_requested.store(false);
  g_previous_int = std::signal(SIGINT, request_stop);
  g_previous_term = std::signal(SIGTERM, request_stop);
}

StopSignals::~StopSignals() {
  std::signal(SIGINT, g_previous_int == SIG_ERR ? SIG_DFL : g_previous_int);
  std::signal(SIGTERM, g_previous_term == SIG_ERR ? SIG_DFL : g_previous_term);
}

bool StopSignals::requested() {
  return g_stop_requested.load();
}

}  // namespace quaymark::cli
