#include "tractrac/document/course_reader.hpp"

#include "text/outside.hpp"
#include "text/quote.hpp"
#include "tractrac/document/json_util.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

// The values of an object, or the elements of an array; nothing for anything else.
std::vector<const json::value*> values_of(const json::value* container) {
  std::vector<const json::value*> out;
  if (container == nullptr) return out;
  if (const auto* obj = container->if_object()) {
    for (const auto& entry : *obj) out.push_back(&entry.value());
  } else if (const auto* arr = container->if_array()) {
    for (const auto& element : *arr) out.push_back(&element);
  }
  return out;
}

}  // namespace

std::string route_uuid_for_class(const json::value& document, const std::optional<std::string>& class_id) {
  if (class_id && !class_id->empty()) {
    for (const json::value* competitor : values_of(member(document, "competitors"))) {
      if (!competitor->is_object()) continue;
      const json::value* cls = member(*competitor, "classId");
      std::string cls_text = is_filled(cls) ? as_text(cls) : std::string();
      if (cls_text != *class_id) continue;
      const json::value* route = member(*competitor, "routeUUID");
      if (is_filled(route)) return as_text(route);
    }
  }
  const json::value* fallback = member(document, "raceDefaultRouteUUID");
  return is_filled(fallback) ? as_text(fallback) : std::string();
}

// A "routes" that is not an object, and a route that is not an object, give none.
std::vector<json::value> route_control_points(const json::value& document,
                                              const std::optional<std::string>& class_id) {
  const json::value* routes = member(document, "routes");
  if (!is_filled(routes) || !routes->is_object()) return {};
  const json::object& table = routes->get_object();
  const json::value* route = table.if_contains(route_uuid_for_class(document, class_id));
  if (!is_filled(route)) route = &table.begin()->value();
  const json::value* cps = member(*route, "control_points");
  const json::array* arr = cps ? cps->if_array() : nullptr;
  if (arr == nullptr) return {};
  return {arr->begin(), arr->end()};
}

std::vector<std::shared_ptr<TracTracMark>> build_course(const std::vector<json::value>& control_points,
                                                        const MapItemIndex& index, const MarkMap& marks,
                                                        MarkIdSet& ids, std::vector<std::string>* missing,
                                                        std::vector<RouteMark>* route) {
  std::vector<std::shared_ptr<TracTracMark>> course;
  std::size_t rounding = 0;  // control points that named a mark so far
  // True when `id` is a mark of the race, whether or not the course already holds it.
  auto take = [&](std::string_view id) {
    const auto* mark = marks.find(id);
    if (mark == nullptr) return false;
    if (ids.insert(std::string(id)).second) course.push_back(*mark);
    if (route != nullptr) route->push_back(RouteMark{*mark, rounding});
    return true;
  };
  for (const auto& cp : control_points) {
    std::string text = as_text(&cp);
    bool found_mark = false;
    auto found = index.find(text);
    if (found == index.end()) {
      found_mark = take(text);
    } else {
      for (const auto& id : found->second) found_mark = take(id) || found_mark;
    }
    if (found_mark) ++rounding;
    if (!found_mark && missing != nullptr) missing->push_back(std::move(text));
  }
  return course;
}

std::optional<std::string> course_problem_text(std::size_t control_points,
                                               const std::vector<std::string>& missing) {
  if (missing.empty()) return std::nullopt;
  if (missing.size() >= control_points)
    return std::string("Course: no control point found; the course is empty.");
  // A long list of ids helps nobody on a status line: the first few tell where to look.
  constexpr std::size_t shown = 5;
  std::string text = "Course: " + std::to_string(missing.size()) +
                     (missing.size() == 1 ? " control point not found: " : " control points not found: ");
  for (std::size_t i = 0; i < missing.size() && i < shown; ++i) {
    if (i > 0) text += ", ";
    text += text::quoted_name(text::shown(missing[i]));
  }
  if (missing.size() > shown) text += ", …";
  return text;
}

std::string race_name_of(const json::value& document) {
  const json::value* name = filled_else(document, "raceName", "eventName");
  return is_filled(name) ? as_text(name) : std::string("TracTrac Race");
}

std::optional<std::string> select_class(const std::optional<std::string>& current, const ClassMap& classes) {
  if (current && classes.contains(*current)) return current;
  if (classes.size() <= 1) return std::nullopt;
  auto best = classes.begin();
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (it->second < best->second) best = it;
  }
  return best->first;
}

}  // namespace quaymark
