// `inspect`: loads a race and prints what the session made of it as one JSON object.
#include <iostream>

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

json::object describe(const TracTracSession& session) {
  json::object out;
  out["race_json_url"] = session.race_json_url().value_or("");
  out["race_name"] = session.race_name();
  out["is_historical"] = session.is_historical();
  out["boats"] = static_cast<std::uint64_t>(session.boat_count());

  json::array classes;
  for (const auto& [id, name] : *session.classes()) classes.push_back(json::object{{"id", id}, {"name", name}});
  out["classes"] = std::move(classes);

  auto selected = session.selected_class_id();
  out["selected_class_id"] = selected ? json::value(*selected) : json::value(nullptr);

  json::array marks;
  for (const auto& mark : session.marks_list()) {
    const MarkPosition pos = session.position_of(*mark);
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
  for (const auto& mark : session.course_marks()) course.push_back(json::value(mark->uuid));
  out["course"] = std::move(course);

  json::array control_points;
  for (const auto& cp : session.course_control_points()) control_points.push_back(json::value(cp));
  out["control_points"] = std::move(control_points);

  json::array dataservers;
  if (auto data = session.race_data()) {
    for (const auto& uri : get_dataservers(*data)) dataservers.push_back(json::value(uri));
  }
  out["dataservers"] = std::move(dataservers);
  return out;
}

}  // namespace

int run_inspect(const Args& args) {
  CommandOptions options;
  if (auto error = parse_command_options(args, false, options)) return usage_error("inspect", *error);

  auto session = TracTracSession::create([](const std::string& message) { print_err_line(message); });
  if (!load_for_command(*session, options)) return EXIT_FAILED;
  print_out_line(write_json(describe(*session)));
  return EXIT_LOADED;
}

}  // namespace quaymark::cli
