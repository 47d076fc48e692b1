#include "cli/tool_forwarder.hpp"

#include <exception>
#include <filesystem>
#include <future>
#include <string_view>
#include <utility>

#include "platform/files.hpp"
#include "text/outside.hpp"

namespace quaymark::cli {

namespace {

// `run`'s stamped lines fold a round that repeats; the other commands print every line as it comes.
ForwarderEvents printing_events(const ToolOutput& output, const std::shared_ptr<FoldedStatus>& folded) {
  ForwarderEvents events;
  if (!folded) {
    events.on_status = [output](const std::string& message) { output.err_line(message); };
    return events;
  }
  events.on_status = [folded](const std::string& message) { folded->add(time_stamp(), message); };
  events.on_heartbeat = [folded] { folded->tick(); };
  return events;
}

// The outputs beside Expedition that the options ask for, one per target, in the list's order.
std::vector<std::unique_ptr<ToolRun>> tool_runs(const std::vector<ToolChoices>& choices,
                                                const ToolHost& host) {
  std::vector<std::unique_ptr<ToolRun>> runs;
  const auto kinds = output_kinds();
  for (std::size_t i = 0; i < kinds.size() && i < choices.size(); ++i) {
    for (auto& run : kinds[i]->tool_runs(choices[i], host)) runs.push_back(std::move(run));
  }
  return runs;
}

// Expedition first, so that its sentence of a mark is printed before the other outputs' lines.
std::vector<std::shared_ptr<MarkSink>> tool_sinks(const std::shared_ptr<ExpeditionSink>& expedition,
                                                  const std::vector<std::unique_ptr<ToolRun>>& runs) {
  std::vector<std::shared_ptr<MarkSink>> sinks{expedition};
  for (const auto& run : runs) sinks.push_back(run->sink());
  return sinks;
}

std::filesystem::path kept_races_folder() {
  const std::filesystem::path folder = program_folder();
  return folder.empty() ? folder : folder / "races";
}

// The text naming the race's classes after an unknown --class, bounded however many the race lists.
std::string unknown_class_text(const std::string& class_id, const ClassMap& classes) {
  constexpr std::size_t most_listed = 20;
  constexpr std::size_t shown_length = 60;
  std::string text = "Unknown class '" + text::shown(class_id, shown_length) + "'. ";
  if (classes.size() == 0) return text + "The race has no classes.";
  text += "The race's classes: ";
  std::size_t listed = 0;
  for (const auto& [id, name] : classes) {
    if (listed == most_listed) break;
    if (listed++ != 0) text += ", ";
    text += text::shown(id, shown_length) + " (" + text::shown(name, shown_length) + ")";
  }
  if (classes.size() > listed) text += ", \u2026 and " + std::to_string(classes.size() - listed) + " more";
  return text + ".";
}

// The tool would rather wait for a name than have its first sends held (or, for NMEA, fail)
// before it is known whether they can go out.
bool wait_for_name(const std::function<bool(std::chrono::milliseconds)>& resolved,
                   const std::function<bool()>& stop_requested) {
  constexpr auto longest_wait = std::chrono::seconds(10);
  const auto until = std::chrono::steady_clock::now() + longest_wait;
  while (!resolved(std::chrono::duration_cast<std::chrono::milliseconds>(STOP_CHECK_INTERVAL))) {
    if ((stop_requested && stop_requested()) || std::chrono::steady_clock::now() >= until) return false;
  }
  return true;
}

// The link that prints every sentence sent or received; reports why it could not be made.
std::shared_ptr<ExpeditionUDP> open_printing_link(const CommandOptions& options, const ToolOutput& output) {
  // A received line is outside text; the output escapes what is left of its controls.
  auto print_sentence = [output](const std::string& sentence) {
    std::string_view text = sentence;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    output.out_line(time_stamp() + std::string(text));
  };
  try {
    ExpeditionUDP::LineCallback print_error = [output](const std::string& line) { output.err_line(line); };
    return ExpeditionUDP::create(options.host, *options.tx_port, options.rx_port, print_sentence,
                                 print_sentence, print_error);
  } catch (const std::exception& error) {
    output.err_line(std::string("Could not open the Expedition link: ") + error.what());
    return nullptr;
  }
}

}  // namespace

FoldedStatus::FoldedStatus(const ToolOutput& output)
    : folder_([output](const std::string& line) { output.err_line(line); }) {}

void FoldedStatus::add(const std::string& stamp, const std::string& message) {
  std::lock_guard lock(mutex_);
  folder_.add(stamp, message);
}

void FoldedStatus::tick() {
  std::lock_guard lock(mutex_);
  folder_.tick();
}

void FoldedStatus::flush() {
  std::lock_guard lock(mutex_);
  folder_.flush();
}

ToolForwarder::Flush::~Flush() {
  if (folded) folded->flush();
}

ToolForwarder::ToolForwarder(const ToolOutput& output, bool stamped, const std::vector<ToolChoices>& outputs)
    : ToolForwarder(output, ToolSetup{stamped, outputs, {}, {}}) {}

// The tool keeps copies of the documents it downloads where the window keeps them, so that either
// can load a race at sea that either loaded in the harbour.
ToolForwarder::ToolForwarder(const ToolOutput& output, ToolSetup setup)
    : output_(output),
      flush_{setup.stamped ? std::make_shared<FoldedStatus>(output) : nullptr},
      expedition_(std::make_shared<ExpeditionSink>()),
      runs_(tool_runs(setup.outputs,
                      ToolHost{printing_events(output, flush_.folded).on_status,
                               [output](const std::string& line) { output.out_line(time_stamp() + line); }})),
      forwarder_(printing_events(output, flush_.folded), tool_sinks(expedition_, runs_),
                 std::move(setup.timings),
                 ForwarderPolicy{std::nullopt, true, std::move(setup.fetch_document), kept_races_folder()}) {}

ToolForwarder::~ToolForwarder() = default;

bool ToolForwarder::finish_outputs(std::chrono::milliseconds limit) {
  bool done = true;
  for (const auto& run : runs_) {
    if (auto left = run->finish(limit)) {
      output_.err_line(*left);
      done = false;
    }
  }
  return done;
}

std::function<void(const std::string&)> ToolForwarder::status_printer() const {
  return printing_events(output_, flush_.folded).on_status;
}

bool ToolForwarder::load(const CommandOptions& options, const std::function<bool()>& stop_requested) {
  // The load runs on the forwarder's workers; waiting here in slices lets Ctrl-C end a download
  // that would otherwise hold the tool for its whole time-out.
  auto loaded = std::make_shared<std::promise<bool>>();
  std::future<bool> result = loaded->get_future();
  OpenRequest request;
  request.link = options.link;
  request.class_id = options.class_id;
  request.only_known_class = true;  // an unknown --class is refused below, once the race's classes are known
  request.go_live = false;
  request.push = false;
  forwarder_.open_race(std::move(request), [loaded](OpenResult opened) { loaded->set_value(opened.loaded); });
  while (result.wait_for(STOP_CHECK_INTERVAL) != std::future_status::ready) {
    if (stop_requested && stop_requested()) return false;
  }
  if (!result.get()) return false;
  if (options.class_id) {
    const auto classes = forwarder_.race().classes();
    if (!classes->contains(*options.class_id)) {
      output_.err_line(unknown_class_text(*options.class_id, *classes));
      return false;
    }
  }
  return true;
}

bool ToolForwarder::open_outputs(const CommandOptions& options, const std::function<bool()>& stop_requested) {
  link_ = open_printing_link(options, output_);
  if (!link_) return false;
  for (const auto& run : runs_) {
    if (auto error = run->open()) {
      output_.err_line(*error);
      return false;
    }
  }
  wait_for_name([this](std::chrono::milliseconds limit) { return link_->wait_resolved(limit); },
                stop_requested);
  for (const auto& run : runs_) {
    wait_for_name([&run](std::chrono::milliseconds limit) { return run->wait_ready(limit); }, stop_requested);
  }
  expedition_->set_link(link_);
  return true;
}

void ToolForwarder::close_outputs() {
  expedition_->set_link(nullptr);
  if (link_) link_->close();
  for (const auto& run : runs_) run->close();
}

}  // namespace quaymark::cli
