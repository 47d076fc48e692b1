#include "outputs/signalk/signalk_json.hpp"

#include <algorithm>
#include <cmath>

#include <boost/json.hpp>

#include "geo/geometry.hpp"
#include "text/outside.hpp"
#include "text/utf8.hpp"

namespace quaymark::signalk {

namespace json = boost::json;

namespace {

std::string clean_name(std::string_view name) {
  return text::utf8_prefix(text::replace_bad_utf8(std::string(name)), MAX_NAME_LENGTH);
}

json::array position(double lat, double lon) {
  return json::array{lon, lat};  // GeoJSON order
}

const json::value* field(const json::value& value, std::string_view name) {
  const auto* object = value.if_object();
  if (!object) return nullptr;
  return object->if_contains(name);
}

std::string string_field(const json::value& value, std::string_view name) {
  const auto* found = field(value, name);
  if (!found || !found->is_string()) return {};
  return std::string(found->get_string());
}

}  // namespace

std::string waypoint_body(std::string_view name, double lat, double lon, std::string_view description) {
  json::object body;
  body["name"] = clean_name(name);
  body["description"] = clean_name(description);
  body["type"] = "Race Mark";
  body["feature"] = json::object{
      {"type", "Feature"},
      {"geometry", json::object{{"type", "Point"}, {"coordinates", position(lat, lon)}}},
  };
  return json::serialize(body);
}

std::string route_body(std::string_view name, const std::vector<RoutePoint>& points) {
  json::array coordinates;
  json::array meta;
  double distance = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    distance += geo::distance_m({points[i - 1].lat, points[i - 1].lon}, {points[i].lat, points[i].lon});
  }
  for (const auto& point : points) {
    coordinates.push_back(position(point.lat, point.lon));
    meta.push_back(json::object{{"href", "/resources/waypoints/" + point.waypoint_id}});
  }
  json::object body;
  body["name"] = clean_name(name);
  body["description"] = "Race course, from QUAYMARK Lite";
  // Chart plotters list a route by its length; without one they show "0 m".
  body["distance"] = std::round(distance * 10.0) / 10.0;
  body["feature"] = json::object{
      {"type", "Feature"},
      {"geometry", json::object{{"type", "LineString"}, {"coordinates", std::move(coordinates)}}},
      {"properties", json::object{{"coordinatesMeta", std::move(meta)}}},
  };
  return json::serialize(body);
}

std::string active_route_body(std::string_view route_id, int point_index, bool reverse) {
  return json::serialize(json::object{{"href", "/resources/routes/" + std::string(route_id)},
                                      {"pointIndex", point_index},
                                      {"reverse", reverse}});
}

std::optional<ActiveRoute> read_active_route(std::string_view body) {
  boost::system::error_code error;
  const json::value value = json::parse(body, error);
  if (error) return std::nullopt;
  const json::value* route = field(value, "activeRoute");
  if (!route || !route->is_object()) return std::nullopt;
  ActiveRoute active;
  active.href = string_field(*route, "href");
  const json::value* index = field(*route, "pointIndex");
  if (index && index->is_int64() && index->get_int64() >= 0 && index->get_int64() < 100000) {
    active.point_index = static_cast<int>(index->get_int64());
  }
  const json::value* reverse = field(*route, "reverse");
  active.reverse = reverse && reverse->is_bool() && reverse->get_bool();
  if (active.href.empty()) return std::nullopt;
  return active;
}

std::string notification_body(std::string_view path, std::string_view state, std::string_view message) {
  return json::serialize(json::object{{"path", path}, {"state", state}, {"message", clean_name(message)}});
}

std::string read_notification_id(std::string_view body) {
  boost::system::error_code error;
  const json::value value = json::parse(body, error);
  if (error) return {};
  std::string id = string_field(value, "id");
  // It becomes part of a path: only what has a UUID's shape.
  const bool clean =
      id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      });
  return clean ? id : std::string();
}

std::string access_request_body(std::string_view client_id) {
  return json::serialize(
      json::object{{"clientId", client_id}, {"description", "QUAYMARK Lite"}, {"permissions", "readwrite"}});
}

AccessReply read_access_reply(std::string_view body) {
  AccessReply reply;
  boost::system::error_code error;
  const json::value value = json::parse(body, error);
  if (error) return reply;
  reply.href = string_field(value, "href");
  reply.message = text::shown(string_field(value, "message"));
  const std::string state = string_field(value, "state");
  if (state == "PENDING") {
    reply.state = AccessReply::State::pending;
    return reply;
  }
  if (state != "COMPLETED") return reply;
  const auto* request = field(value, "accessRequest");
  if (!request) return reply;
  const std::string permission = string_field(*request, "permission");
  if (permission == "APPROVED") {
    reply.token = string_field(*request, "token");
    // A token is one header line: anything else in it is not a token.
    const bool clean =
        !reply.token.empty() && reply.token.size() <= 8192 &&
        std::all_of(reply.token.begin(), reply.token.end(), [](char c) { return c > ' ' && c < '\x7f'; });
    reply.state = clean ? AccessReply::State::approved : AccessReply::State::failed;
    if (!clean) reply.token.clear();
  } else if (permission == "DENIED") {
    reply.state = AccessReply::State::denied;
  }
  return reply;
}

std::string reply_message(std::string_view body) {
  boost::system::error_code error;
  const json::value value = json::parse(body, error);
  if (error) return {};
  return text::shown(string_field(value, "message"));
}

}  // namespace quaymark::signalk
