#include "outputs/signalk/signalk_json.hpp"

#include <algorithm>

#include <boost/json.hpp>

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

std::string waypoint_body(std::string_view name, double lat, double lon) {
  json::object body;
  body["name"] = clean_name(name);
  body["description"] = "Race mark, from QUAYMARK Lite";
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
  for (const auto& point : points) {
    coordinates.push_back(position(point.lat, point.lon));
    meta.push_back(json::object{{"href", "/resources/waypoints/" + point.waypoint_id}});
  }
  json::object body;
  body["name"] = clean_name(name);
  body["description"] = "Race course, from QUAYMARK Lite";
  body["feature"] = json::object{
      {"type", "Feature"},
      {"geometry", json::object{{"type", "LineString"}, {"coordinates", std::move(coordinates)}}},
      {"properties", json::object{{"coordinatesMeta", std::move(meta)}}},
  };
  return json::serialize(body);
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
