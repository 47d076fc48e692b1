// The forwarder of one command with the tool's outputs: Expedition's printing link and the
// outputs the command line asks for, its status lines on standard error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.hpp"
#include "cli/cli_output.hpp"
#include "cli/repeat_folder.hpp"
#include "forwarding/forwarder.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/expedition/udp_sender.hpp"
#include "outputs/output_kind.hpp"

namespace quaymark::cli {

// `run`'s status lines, stamped, with a round of lines that repeats folded into a count: the
// forwarder's thread adds, the command's thread flushes at the end.
class FoldedStatus {
 public:
  explicit FoldedStatus(const ToolOutput& output);
  void add(const std::string& stamp, const std::string& message);
  void tick();
  void flush();

 private:
  std::mutex mutex_;
  RepeatFolder folder_;
};

// How a command sets up its forwarder.
struct ToolSetup {
  bool stamped = false;  // status lines with the time of day, repeats folded (run, replay)
  // The options of the outputs beside Expedition (CommandOptions::outputs); none without.
  std::vector<ToolChoices> outputs;
  ForwarderTimings timings;      // the program's, unless a replay scales them
  DocumentFetch fetch_document;  // the download, unless set
};

// The outputs other than Expedition are among the forwarder's only when the options ask for them,
// so that a command without them says nothing of them at all. The tool leaves the feed's renewal
// off.
class ToolForwarder {
 public:
  explicit ToolForwarder(const ToolOutput& output, bool stamped = false,
                         const std::vector<ToolChoices>& outputs = {});
  ToolForwarder(const ToolOutput& output, ToolSetup setup);
  ~ToolForwarder();
  // Loads the race and selects --class when one is given; true after a successful load of a race
  // that lists the class (an unknown one is refused with the list of the race's classes). False
  // at once, without waiting for the download, when `stop_requested` says so.
  bool load(const CommandOptions& options, const std::function<bool()>& stop_requested = {});
  Forwarder& operator*() { return forwarder_; }
  Forwarder* operator->() { return &forwarder_; }
  ExpeditionSink& expedition() { return *expedition_; }

  // Opens the link that prints every sentence sent or received, and every other output; waits
  // (up to 10 s each) until their host names have resolved or failed (a name that fails is said
  // by the link and by each send), and hands them to the forwarder. False after reporting why one
  // could not be opened.
  bool open_outputs(const CommandOptions& options, const std::function<bool()>& stop_requested = {});
  // Takes the outputs from the forwarder and closes them.
  void close_outputs();
  // Waits until what the outputs still write is done, at most `limit` each; true when done. Says
  // on standard error what was left.
  bool finish_outputs(std::chrono::milliseconds limit);
  // Prints a status line as the forwarder's own are, from any thread, for as long as it is kept:
  // it outlives the forwarder.
  std::function<void(const std::string&)> status_printer() const;

 private:
  // Flushes the folded lines once the forwarder, declared after it, is gone and says no more.
  struct Flush {
    std::shared_ptr<FoldedStatus> folded;
    ~Flush();
  };

  ToolOutput output_;
  Flush flush_;
  std::shared_ptr<ExpeditionSink> expedition_;
  std::shared_ptr<ExpeditionUDP> link_;
  std::vector<std::unique_ptr<ToolRun>> runs_;
  Forwarder forwarder_;
};

// How often a waiting command looks whether it was asked to stop.
inline constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL{100};

}  // namespace quaymark::cli
