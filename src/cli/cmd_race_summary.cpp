// `inspect`: loads a race and prints what the forwarder made of it as one JSON object.
#include <boost/json.hpp>

#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "tractrac/feed/live_servers.hpp"

namespace quaymark::cli {

namespace json = boost::json;

namespace {

json::value optional_real(const std::optional<double>& value) {
  return value ? json::value(*value) : json::value(nullptr);
}

json::object describe(const RaceStore& race) {
  json::object out;
  out["race_json_url"] = race.race_json_url().value_or("");
  out["race_name"] = race.race_name();
  out["is_historical"] = race.is_historical();
  out["boats"] = static_cast<std::uint64_t>(race.boat_count());

  json::array classes;
  for (const auto& [id, name] : *race.classes()) classes.push_back(json::object{{"id", id}, {"name", name}});
  out["classes"] = std::move(classes);

  auto selected = race.selected_class_id();
  out["selected_class_id"] = selected ? json::value(*selected) : json::value(nullptr);

  json::array marks;
  for (const auto& mark : race.marks_list()) {
    const MarkPosition pos = race.position_of(*mark);
    json::object entry;
    entry["uuid"] = mark->uuid;
    entry["display_name"] = mark->display_name;
    entry["parent_name"] = mark->parent_name;
    entry["is_static"] = mark->is_static;
    entry["lat"] = optional_real(pos.lat);
    entry["lon"] = optional_real(pos.lon);
    marks.push_back(std::move(entry));
  }
  out["marks"] = std::move(marks);

  json::array course;
  for (const auto& mark : race.course_marks()) course.push_back(json::value(mark->uuid));
  out["course"] = std::move(course);

  json::array control_points;
  for (const auto& cp : race.course_control_points()) control_points.push_back(json::value(cp));
  out["control_points"] = std::move(control_points);

  json::array dataservers;
  if (auto data = race.race_data()) {
    for (const auto& uri : get_dataservers(*data)) dataservers.push_back(json::value(uri));
  }
  out["dataservers"] = std::move(dataservers);
  return out;
}

}  // namespace

int run_inspect(const Args& args, const ToolOutput& output) {
  if (asks_for_help(args)) return print_help(output, "inspect");
  const auto options = read_command_options(output, "inspect", args, MoreOptions::none);
  if (!options) return EXIT_USAGE;

  ToolForwarder tool(output);
  if (!tool.load(*options)) return EXIT_FAILED;
  output.out_line(write_json(describe(tool->race())));
  return EXIT_LOADED;
}

int run_inspect(const Args& args) {
  return with_own_output(run_inspect, args);
}

}  // namespace quaymark::cli
