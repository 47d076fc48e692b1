// The writer's server address checks and its device id (declared in signalk_writer.hpp).
#include "outputs/signalk/signalk_writer.hpp"

#include <random>

#include "outputs/signalk/signalk_ids.hpp"
#include "text/ascii.hpp"

namespace quaymark::signalk {

namespace {

constexpr std::size_t MAX_SERVER_LENGTH = 300;

}  // namespace

std::string clean_server(std::string_view server) {
  while (!server.empty() && (server.back() == '/' || server.back() == ' ')) server.remove_suffix(1);
  while (!server.empty() && server.front() == ' ') server.remove_prefix(1);
  return std::string(server);
}

std::string random_uuid() {
  std::random_device random;
  std::string seed;
  for (int i = 0; i < 8; ++i) seed += std::to_string(random()) + ".";
  return stable_uuid("random device id", seed);
}

std::optional<std::string> server_error(std::string_view server) {
  const std::string clean = clean_server(server);
  const std::string lower = text::lower_ascii(clean);
  const std::size_t start = lower.starts_with("http://") ? 7 : lower.starts_with("https://") ? 8 : 0;
  if (clean.empty() || clean.size() > MAX_SERVER_LENGTH || start == 0 || clean.size() == start ||
      clean.find_first_of(" \r\n\t?#@\\", start) != std::string::npos ||
      clean.find('/', start) != std::string::npos) {
    return "The Signal K server's address must look like http://192.168.1.10:3000.";
  }
  return std::nullopt;
}

}  // namespace quaymark::signalk
