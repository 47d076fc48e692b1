// The Signal K output as an output: its `outputs.signalk` member of the settings file (with the
// token a server granted, never shown), its section of the Settings dialog, the writer its
// settings make on the sink, and the tool's --signalk and --signalk-activate options.
#pragma once

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "outputs/output_kind.hpp"

namespace quaymark {

// The Signal K output as `outputs.signalk` describes it. `token` is what the server granted this
// installation (`client_id`, a v4 UUID made once and kept); both stay in the file, never shown.
struct SignalkOutputSettings {
  bool enabled = false;
  std::string server;  // "http://192.168.1.10:3000"
  std::string token;
  std::string client_id;
  bool activate_route = false;  // each course pushed becomes the server's active route
  bool operator==(const SignalkOutputSettings&) const = default;
};
SignalkOutputSettings read_signalk_settings(const boost::json::object& config);
// The `outputs.signalk` object of `config`, made when missing (or not an object).
boost::json::object& signalk_settings_object(boost::json::object& config);

// The window's Signal K output at work, and the tool's: one writer per --signalk server, each
// answered write printed tagged "signalk".
std::unique_ptr<OutputRunner> signalk_runner(OutputHost host);
std::unique_ptr<ToolRun> signalk_tool_run(const std::string& server, const ToolHost& host,
                                          bool activate_route = false);

std::unique_ptr<OutputKind> signalk_output();

}  // namespace quaymark
