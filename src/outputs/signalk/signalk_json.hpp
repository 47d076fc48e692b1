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

std::string waypoint_body(std::string_view name, double lat, double lon);
std::string route_body(std::string_view name, const std::vector<RoutePoint>& points);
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
