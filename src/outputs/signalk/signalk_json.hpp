// The bodies the Resources API takes, and what the server answers to a device access request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark::signalk {

struct RoutePoint {
  std::string waypoint_id;
  double lat = 0.0;
  double lon = 0.0;
};

// Names longer than this many characters are cut (never within one) before they are written.
constexpr std::size_t MAX_NAME_LENGTH = 100;

std::string waypoint_body(std::string_view name, double lat, double lon,
                          std::string_view description = "Race mark, from QUAYMARK Lite");
// With its `distance`: the legs' great-circle lengths summed, in metres.
std::string route_body(std::string_view name, const std::vector<RoutePoint>& points);
// What the Course API's activeRoute takes: the route and the point to steer for.
std::string active_route_body(std::string_view route_id, int point_index, bool reverse);

// The route the server steers by, as its Course API tells it.
struct ActiveRoute {
  std::string href;  // "/resources/routes/…"
  int point_index = 0;
  bool reverse = false;
};
// Reads `GET …/navigation/course`; nothing when no route is active or the body is no course.
std::optional<ActiveRoute> read_active_route(std::string_view body);

// A notification as the Notifications API raises it, below `notifications.{path}`.
std::string notification_body(std::string_view path, std::string_view state, std::string_view message);
// The id the server gave a raised notification; "" when the body has none.
std::string read_notification_id(std::string_view body);
// The access request of the device `client_id`.
std::string access_request_body(std::string_view client_id);

// What a poll of an access request tells.
struct AccessReply {
  enum class State { pending, approved, denied, failed } state = State::failed;
  std::string href;     // where to poll, from the first reply
  std::string token;    // when approved
  std::string message;  // the server's own words, bounded, when it gave any
};
// Reads a reply of `POST …/access/requests` or of polling its href; a body that is no such
// reply is `failed`.
AccessReply read_access_reply(std::string_view body);

// The "message" of a JSON error reply, bounded plain text; "" when there is none.
std::string reply_message(std::string_view body);

}  // namespace quaymark::signalk
