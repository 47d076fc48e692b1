// `replay`: plays a recording through the same forwarding core as a live feed — the same pushes,
// moves, course changes and outputs — at N times the speed it was recorded, its timers scaled.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "cli/cli_common.hpp"
#include "cli/cli_signals.hpp"
#include "cli/commands.hpp"
#include "cli/tool_forwarder.hpp"
#include "offline/replay_client.hpp"
#include "tractrac/document/link_rule.hpp"

namespace quaymark::cli {

namespace {

// The program's timings at `speed` times: a rehearsal at the dock keeps the race's rhythm.
ForwarderTimings scaled_timings(double speed) {
  ForwarderTimings timings;
  timings.history_wait = timings.history_wait / speed;
  timings.course_poll_interval = timings.course_poll_interval / speed;
  timings.min_live_send_interval_s /= speed;
  timings.pace = std::chrono::duration_cast<std::chrono::milliseconds>(timings.pace / speed);
  timings.heartbeat = std::chrono::duration_cast<std::chrono::milliseconds>(timings.heartbeat / speed);
  if (timings.heartbeat.count() < 1) timings.heartbeat = std::chrono::milliseconds(1);
  return timings;
}

// "10", "2.5": the speed as it was typed, more or less.
std::string speed_text(double speed) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", speed);
  return text;
}

}  // namespace

int run_replay(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "replay");
  const auto options = read_command_options(output, "replay", args, MoreOptions::replay_link);
  if (!options) return EXIT_USAGE;

  std::string error;
  auto recording = offline::read_recording(std::filesystem::u8path(options->link), error);
  if (!recording) {
    output.err_line(error);
    return EXIT_FAILED;
  }
  // The link is the recording's word: one naming a file here is not one we recorded, and the
  // replay never reads it.
  if (local_document_url(recording->link) || !parse_tractrac_url(recording->link)) {
    output.err_line("The recording " + options->link + " names no race link; it cannot be replayed.");
    return EXIT_FAILED;
  }
  if (!recording->ended) {
    output.err_line("The recording " + options->link +
                    " was not stopped cleanly; every message up to where it ends is replayed.");
  }
  const auto held = std::make_shared<const offline::Recording>(std::move(*recording));
  auto source = offline::ReplaySource::create(held, options->speed, options->from_ms);

  const StopSignals signals;
  const auto stop_requested = [] { return StopSignals::requested(); };
  ToolSetup setup;
  setup.stamped = true;
  setup.outputs = options->outputs;
  setup.timings = scaled_timings(options->speed);
  setup.timings.feed.make_client = source->client_factory();
  // The document as it was at the replay's time: a course change comes when it came in the race.
  setup.fetch_document = [source](const std::string&, const DownloadLimits&) {
    return source->document_now();
  };
  ToolForwarder tool(output, std::move(setup));
  CommandOptions race = *options;
  race.link = held->link;
  if (!tool.load(race, stop_requested)) return EXIT_FAILED;
  if (!tool.open_outputs(*options, stop_requested)) return EXIT_FAILED;
  tool.status_printer()("Replaying " + std::to_string(held->frames.size()) + " feed message(s) from " +
                        offline::replay_clock_text(options->from_ms) + " at " + speed_text(options->speed) +
                        "\u00d7 (recording " + offline::replay_clock_text(source->length_ms()) + " long).");
  tool->forward(true);
  tool->start_heartbeat();

  // Played out, then a moment (in the replay's time) for the sends that trail the last move.
  while (!StopSignals::requested() && !source->wait_finished(STOP_CHECK_INTERVAL)) {
  }
  const auto settle = std::chrono::duration<double>(2.0 / options->speed);
  const auto settled = std::chrono::steady_clock::now() + settle;
  while (!StopSignals::requested() && std::chrono::steady_clock::now() < settled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  tool->sync();

  tool->stop_heartbeat();
  tool->stop_live();
  tool.close_outputs();
  output.err_line(StopSignals::requested()
                      ? "Replay stopped at " + offline::replay_clock_text(source->position_ms()) + "."
                      : "Replay finished at " + offline::replay_clock_text(source->position_ms()) + ".");
  return EXIT_LOADED;
}

int run_replay(const Args& args) {
  return with_own_output(run_replay, args);
}

}  // namespace quaymark::cli
