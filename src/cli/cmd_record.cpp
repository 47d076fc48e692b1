// `record`: loads a race and stores its document and every live-feed message, with its arrival
// time, in one file until it is interrupted; `replay` plays such a file back.
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/cli_common.hpp"
#include "cli/cli_signals.hpp"
#include "cli/commands.hpp"
#include "cli/tool_forwarder.hpp"
#include "offline/feed_recorder.hpp"

namespace quaymark::cli {

namespace {

// What the recording keeps of the documents the forwarder fetches: the load's is held until the
// recording begins, a course poll's goes into the recording.
class DocumentTap {
 public:
  std::string fetch(const std::string& url, const DownloadLimits& limits) {
    std::string body = download_document_body(url, limits);
    std::lock_guard lock(mutex_);
    if (recorder_) {
      recorder_->add_document(body);
    } else {
      first_ = body;
    }
    return body;
  }
  std::string first() {
    std::lock_guard lock(mutex_);
    return first_;
  }
  void record_into(std::shared_ptr<offline::FeedRecorder> recorder) {
    std::lock_guard lock(mutex_);
    recorder_ = std::move(recorder);
  }

 private:
  std::mutex mutex_;
  std::string first_;
  std::shared_ptr<offline::FeedRecorder> recorder_;
};

}  // namespace

int run_record(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "record");
  const auto options = read_command_options(output, "record", args, MoreOptions::output_file);
  if (!options) return EXIT_USAGE;
  if (local_document_url(options->link)) {
    return usage_error(output, "record", "record needs the link of a live race, not a file");
  }

  const StopSignals signals;
  const auto stop_requested = [] { return StopSignals::requested(); };
  auto tap = std::make_shared<DocumentTap>();
  // The feed's clients are made only once the recording has begun, through this slot.
  auto make_client = std::make_shared<std::function<std::shared_ptr<WebSocketClient>()>>();
  ToolSetup setup;
  setup.stamped = true;
  setup.fetch_document = [tap](const std::string& url, const DownloadLimits& limits) {
    return tap->fetch(url, limits);
  };
  setup.timings.feed.make_client = [make_client] { return (*make_client)(); };
  ToolForwarder tool(output, std::move(setup));
  if (!tool.load(*options, stop_requested)) return EXIT_FAILED;
  if (tool->race().is_historical()) {
    output.err_line("The race is archived: it has no live feed to record.");
    return EXIT_FAILED;
  }

  std::shared_ptr<offline::FeedRecorder> recorder;
  try {
    recorder =
        offline::FeedRecorder::start(std::filesystem::u8path(options->output), options->link, tap->first());
  } catch (const std::exception& error) {
    output.err_line(error.what());
    return EXIT_FAILED;
  }
  tap->record_into(recorder);
  *make_client = recorder->client_factory([] { return make_websocket_client(); });
  tool.status_printer()("Recording the live feed to " + options->output + " until Ctrl-C.");
  tool->start_live();

  while (!StopSignals::requested()) std::this_thread::sleep_for(STOP_CHECK_INTERVAL);

  tool->stop_live();
  const auto failure = recorder->finish();
  if (failure) {
    output.err_line("The recording " + options->output + " is incomplete: " + *failure + ".");
    return EXIT_FAILED;
  }
  output.err_line("Recorded " + std::to_string(recorder->frames()) + " feed message(s) to " +
                  options->output + ".");
  return EXIT_LOADED;
}

int run_record(const Args& args) {
  return with_own_output(run_record, args);
}

}  // namespace quaymark::cli
