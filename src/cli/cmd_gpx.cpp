// `gpx`: loads a race and writes its marks as the GPX file the window's export writes.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "cli/tool_forwarder.hpp"
#include "outputs/gpx/gpx_document.hpp"
#include "platform/files.hpp"

namespace quaymark::cli {

namespace {

// The marks as the window exports them: each one with a position, in the marks table's order.
// Nothing when the race did not load.
std::optional<std::vector<GpxWaypoint>> load_waypoints(const CommandOptions& options,
                                                       const ToolOutput& output) {
  ToolForwarder tool(output);
  if (!tool.load(options)) return std::nullopt;
  std::vector<GpxWaypoint> waypoints;
  const RaceStore& race = tool->race();
  const auto latest = race.positions();  // one moment for the whole step
  for (const auto& mark : race.marks_list()) {
    const MarkPosition pos = RaceStore::position_in(*latest, *mark);
    if (pos.has_position()) waypoints.push_back({mark->display_name, *pos.lat, *pos.lon, mark->is_static});
  }
  return waypoints;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A new file beside `path` that no one else has opened; nothing (with errno set) when none can be
// made there.
std::unique_ptr<std::FILE, FileCloser> create_beside(const std::string& path, std::string& temp_path) {
  std::random_device seed;
  std::mt19937 next(seed());
  for (int attempt = 0; attempt < 10; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(next()));
    temp_path = path + suffix;
    if (std::FILE* file = std::fopen(temp_path.c_str(), "wbx"))
      return std::unique_ptr<std::FILE, FileCloser>(file);
    if (errno != EEXIST) break;
  }
  return nullptr;
}

// Writes `bytes` beside `path` and renames the result over it, so that a failed write leaves
// whatever was there before. A file it replaces keeps its permissions. Gives the system's reason
// when it fails.
std::optional<std::string> replace_file(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  std::string temp_path;
  auto file = create_beside(path, temp_path);
  if (!file) return std::generic_category().message(errno);

  bool ok =
      std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() && flush_to_disk(file.get());
  std::string reason = ok ? std::string() : std::generic_category().message(errno);
  if (std::fclose(file.release()) != 0 && ok) {
    ok = false;
    reason = std::generic_category().message(errno);
  }
  if (ok) {
    std::error_code error;
    const fs::file_status old = fs::status(path, error);
    if (!error && fs::is_regular_file(old)) fs::permissions(temp_path, old.permissions(), error);
    fs::rename(temp_path, path, error);
    if (!error) return std::nullopt;
    reason = error.message();
  }
  std::remove(temp_path.c_str());
  return reason;
}

}  // namespace

int run_gpx(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "gpx");
  const auto options = read_command_options(output, "gpx", args, MoreOptions::output_file);
  if (!options) return EXIT_USAGE;

  const auto waypoints = load_waypoints(*options, output);
  if (!waypoints) return EXIT_FAILED;
  if (waypoints->empty()) {
    output.err_line("No marks with positions to export.");
    return EXIT_FAILED;
  }
  if (auto reason = replace_file(options->output, build_gpx_document(*waypoints, native_line_end()))) {
    output.err_line("Could not write " + options->output + ": " + *reason);
    return EXIT_FAILED;
  }
  output.err_line("Exported " + std::to_string(waypoints->size()) + " mark(s) to " + options->output);
  return EXIT_LOADED;
}

int run_gpx(const Args& args) {
  return with_own_output(run_gpx, args);
}

}  // namespace quaymark::cli
