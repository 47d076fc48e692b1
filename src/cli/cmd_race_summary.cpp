// `inspect`: loads a race and prints what the forwarder made of it as one JSON object.
#include <memory>
#include <string>

#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "cli/json_writer.hpp"
#include "cli/tool_forwarder.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/feed/live_servers.hpp"

namespace quaymark::cli {

namespace {

// The race as one JSON object, written member by member.
std::string describe(const RaceStore& race) {
  const std::shared_ptr<const RaceTables> tables = race.snapshot();
  const auto latest = race.positions();  // one moment for the whole step
  JsonWriter out;
  // Room for the usual sizes, so that the text is not copied as it grows.
  out.reserve(1024 + 256 * tables->marks->size() + 128 * tables->classes->size() +
              64 * (tables->course->size() + tables->control_points->size()));
  out.begin_object();
  out.key("race_json_url");
  out.text(tables->race_json_url.value_or(""));
  out.key("race_name");
  out.text(tables->race_name);
  out.key("is_historical");
  out.boolean(tables->is_historical);
  out.key("boats");
  out.count(tables->boats);

  out.key("classes");
  out.begin_array();
  for (const auto& [id, name] : *tables->classes) {
    out.begin_object();
    out.key("id");
    out.text(id);
    out.key("name");
    out.text(name);
    out.end_object();
  }
  out.end_array();

  out.key("selected_class_id");
  if (tables->selected_class_id) {
    out.text(*tables->selected_class_id);
  } else {
    out.null();
  }

  out.key("marks");
  out.begin_array();
  for (const auto& mark : RaceStore::sorted_marks(*tables->marks)) {
    const MarkPosition pos = RaceStore::position_in(*latest, *mark);
    out.begin_object();
    out.key("uuid");
    out.text(mark->uuid);
    out.key("display_name");
    out.text(mark->display_name);
    out.key("parent_name");
    out.text(mark->parent_name);
    out.key("is_static");
    out.boolean(mark->is_static);
    out.key("lat");
    out.real(pos.lat);
    out.key("lon");
    out.real(pos.lon);
    out.end_object();
  }
  out.end_array();

  out.key("course");
  out.begin_array();
  for (const auto& mark : *tables->course) out.text(mark->uuid);
  out.end_array();

  out.key("control_points");
  out.begin_array();
  for (const auto& cp : *tables->control_points) out.text(as_text(&cp));
  out.end_array();

  out.key("dataservers");
  out.begin_array();
  if (tables->race_data) {
    for (const auto& uri : get_dataservers(*tables->race_data)) out.text(uri);
  }
  out.end_array();
  out.end_object();
  return out.take();
}

}  // namespace

int run_inspect(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "inspect");
  const auto options = read_command_options(output, "inspect", args, MoreOptions::none);
  if (!options) return EXIT_USAGE;

  ToolForwarder tool(output);
  if (!tool.load(*options)) return EXIT_FAILED;
  output.out_line(describe(tool->race()));
  return EXIT_LOADED;
}

int run_inspect(const Args& args) {
  return with_own_output(run_inspect, args);
}

}  // namespace quaymark::cli
