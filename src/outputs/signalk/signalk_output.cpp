#include "outputs/signalk/signalk_output.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/ip/host_name.hpp>

#include "platform/quiet_includes_end.hpp"

#include "outputs/output_checks.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_sink.hpp"
#include "outputs/signalk/signalk_writer.hpp"
#include "settings/settings_json.hpp"
#include "text/outside.hpp"

namespace quaymark {

namespace {

namespace json = boost::json;

constexpr std::string_view HELP =
    "  --signalk URL     also write the course to a Signal K server, e.g. http://192.168.1.10:3000:\n"
    "                    a waypoint per mark and a route per course; each write is printed\n"
    "                    tagged \"signalk\" with the server's answer. A secured server is asked for\n"
    "                    access as a device: approve it in the server's admin page. Given more\n"
    "                    than once, each server gets the course\n"
    "  --signalk-activate on\n"
    "                    also make each course pushed the active route of every --signalk\n"
    "                    server, from its first mark, again as its marks move (off by default:\n"
    "                    it takes over the boat's navigation)\n";

const json::object* signalk_member(const json::object& config) {
  const json::value* outputs = config.if_contains("outputs");
  if (outputs == nullptr || !outputs->is_object()) return nullptr;
  const json::value* signalk = outputs->get_object().if_contains("signalk");
  return signalk != nullptr ? signalk->if_object() : nullptr;
}

// "Signal K → http://192.168.1.10:3000": where the output writes.
std::string target_text(const SignalkOutputSettings& settings) {
  return "Signal K \u2192 " + signalk::clean_server(settings.server);
}

// What makes the writer: the token is the writer's to renew, so a new one keeps it; activation
// only changes what the next course does.
SignalkOutputSettings without_token(SignalkOutputSettings settings) {
  settings.token.clear();
  settings.activate_route = false;
  return settings;
}

class SignalkRunner : public OutputRunner {
 public:
  // Without a server until the settings give one.
  explicit SignalkRunner(OutputHost host)
      : host_(std::move(host)),
        sink_(std::make_shared<SignalkSink>(signalk::WriterOptions{}, signalk::WriterCallbacks{})) {}
  ~SignalkRunner() override { close(); }

  std::shared_ptr<MarkSink> sink() const override { return sink_; }
  OutputStatus status() const override { return status_; }
  // Its notifications are cleared from the heartbeat.
  bool wants_heartbeat() const override { return applied_.has_value() && applied_->enabled; }

  bool apply(const json::object& config) override {
    SignalkOutputSettings settings = read_signalk_settings(config);
    if (settings.enabled && !signalk::is_uuid(settings.client_id)) {
      // This installation's device id: made once, kept, so that an approval lasts.
      settings.client_id = signalk::random_uuid();
      host_.edit_settings(
          [&](json::object& edited) { signalk_settings_object(edited)["client_id"] = settings.client_id; });
    }
    sink_->set_activate_route(settings.enabled && settings.activate_route);
    if (applied_ && *applied_ == without_token(settings)) return false;
    close();
    const std::uint64_t round = round_;
    if (!settings.enabled) {
      applied_ = without_token(settings);
      show({});
      return false;
    }
    signalk::WriterCallbacks callbacks;
    callbacks.on_status = [this, round, host = host_](const OutputStatus& told) {
      host.say(told);
      host.post([this, round, told] { said(round, told); });
    };
    callbacks.on_token = [this, round, host = host_](const std::string& token) {
      host.post([this, round, token] { keep_token(round, token); });
    };
    try {
      sink_->set_server({settings.server, settings.client_id, settings.token}, std::move(callbacks));
    } catch (const std::exception& e) {
      sink_->set_server({});
      show({StatusTone::error, std::string("Signal K  \u2014 ") + e.what()});
      return false;
    }
    applied_ = without_token(settings);
    show({StatusTone::good, target_text(settings)});
    return true;
  }

  void close() override {
    ++round_;  // news of the old writer changes nothing
    applied_.reset();
    sink_->set_server({});
  }

 private:
  void said(std::uint64_t round, const OutputStatus& told) {
    if (round != round_ || !applied_) return;  // of a writer replaced meanwhile
    show(told.tone == StatusTone::error ? told : OutputStatus{StatusTone::good, target_text(*applied_)});
  }

  void keep_token(std::uint64_t round, const std::string& token) {
    if (round != round_) return;
    // Kept for the next start, so that the server's admin approves this computer once.
    host_.edit_settings([&](json::object& edited) { signalk_settings_object(edited)["token"] = token; });
  }

  void show(OutputStatus status) {
    status_ = std::move(status);
    if (host_.status_changed) host_.status_changed();
  }

  OutputHost host_;
  std::shared_ptr<SignalkSink> sink_;
  // The writer's settings (its token aside: a new token keeps the writer).
  std::optional<SignalkOutputSettings> applied_;
  std::uint64_t round_ = 0;
  OutputStatus status_;
};

// The tool's writer: each answered write printed "signalk PUT waypoints/… 200", its news as status
// lines. A token the server grants lasts for this run: the tool keeps no settings.
class SignalkToolRun : public ToolRun {
 public:
  SignalkToolRun(const std::string& server, const ToolHost& host, bool activate_route) {
    signalk::WriterOptions options;
    options.server = server;
    // One device per computer, so that an approval is asked for again only where it was never given.
    options.client_id = signalk::stable_uuid("quaymark-cli device", boost::asio::ip::host_name());
    signalk::WriterCallbacks callbacks;
    callbacks.on_status = [status = host.status](const OutputStatus& told) { status(told.text); };
    callbacks.on_exchange = [print = host.print](const std::string& method, const std::string& path,
                                                 long answer) {
      print("signalk " + method + " " + path + " " + std::to_string(answer));
    };
    sink_ = std::make_shared<SignalkSink>(std::move(options), std::move(callbacks));
    sink_->set_activate_route(activate_route);
    host.status("Signal K output: " + server + ".");
  }

  std::shared_ptr<MarkSink> sink() const override { return sink_; }
  std::optional<std::string> open() override { return std::nullopt; }  // it writes from the start
  std::optional<std::string> finish(std::chrono::milliseconds limit) override {
    const auto writer = sink_->writer();
    if (!writer || writer->wait_idle(limit)) return std::nullopt;
    return "Signal K: " + std::to_string(writer->queued()) + " write(s) not done in " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
           " s; they are dropped.";
  }
  void close() override {}

 private:
  std::shared_ptr<SignalkSink> sink_;
};

SettingsSection signalk_section() {
  SettingsSection section;
  section.title = "Signal K";
  section.note =
      "Waypoints and the course as a route, written to a\n"
      "Signal K server for the chart apps that read it.";
  section.enable = settings_field("enabled", SettingsField::Kind::check, "Enable Signal K output");
  SettingsField server = settings_field("server", SettingsField::Kind::entry, "Server:");
  server.placeholder = "http://192.168.1.10:3000";
  // Whether access is kept, and the button that drops it, share a row below the server.
  SettingsField token =
      settings_field("token", SettingsField::Kind::forget, "Forget access", SettingsField::Place::row, 110);
  token.kept_text = "Access granted by the server; kept in the settings.";
  token.none_text = "A secured server asks its admin to approve this computer.";
  token.tooltip = "Drop the access the server granted; the next write asks for it again";
  SettingsField activate =
      settings_field("activate_route", SettingsField::Kind::check, "Make the race course the active route");
  activate.tooltip =
      "The server steers by the course pushed, from its first mark; it takes over the boat's navigation";
  section.fields = {server, token, activate};
  return section;
}

class SignalkOutput : public OutputKind {
 public:
  std::string_view name() const override { return "signalk"; }
  const SettingsSection& section() const override { return section_; }

  SettingsForm form(const json::object& config) const override {
    const SignalkOutputSettings signalk = read_signalk_settings(config);
    // Whether a token is kept, never the token itself.
    return {{"enabled", signalk.enabled ? "true" : "false"},
            {"server", text::shown(signalk.server, 300)},
            {"token", signalk.token.empty() ? "" : "kept"},
            {"activate_route", signalk.activate_route ? "true" : "false"}};
  }

  std::optional<FieldError> check(const SettingsForm& form) const override {
    const std::string& server = form.at("server");
    // An empty server is fine while the output is off; a typed one is checked either way.
    if (server.empty() && form.at("enabled") != "true") return std::nullopt;
    if (auto error = signalk::server_error(server))
      return FieldError{"server", "Invalid Signal K Server", *error};
    return std::nullopt;
  }

  void store(const SettingsForm& form, json::object& config) const override {
    const SignalkOutputSettings before = read_signalk_settings(config);
    const std::string server = signalk::clean_server(form.at("server"));
    const bool enabled = form.at("enabled") == "true";
    // An output never set up leaves no trace in the file.
    if (signalk_member(config) == nullptr && !enabled && server.empty()) return;
    json::object& signalk = signalk_settings_object(config);
    signalk["enabled"] = enabled;
    signalk["server"] = server;
    signalk["activate_route"] = form.contains("activate_route") && form.at("activate_route") == "true";
    // A token is the server's that granted it: another server asks anew.
    if (form.at("token") == "forgotten" || server != signalk::clean_server(before.server))
      signalk["token"] = "";
  }

  bool holds_secret(const json::object& config) const override {
    return !read_signalk_settings(config).token.empty();
  }

  std::unique_ptr<OutputRunner> runner(OutputHost host) const override {
    return signalk_runner(std::move(host));
  }

  std::vector<ToolOption> tool_options() const override {
    return {{"--signalk", true}, {"--signalk-activate", false}};
  }
  std::string_view tool_help() const override { return HELP; }
  std::optional<std::string> read_tool_option(std::string_view option, std::string& value) const override {
    if (option == "--signalk-activate") {
      if (value != "on" && value != "off") return std::string("--signalk-activate must be on or off");
      return std::nullopt;
    }
    if (auto error = signalk::server_error(value)) return "--signalk: " + *error;
    value = signalk::clean_server(value);
    return std::nullopt;
  }
  std::optional<std::string> check_tool_choices(const ToolChoices& choices) const override {
    // Activation means nothing without a server to activate on.
    if (choices.targets.empty() && !choices.options.empty())
      return choices.options.front().first + " needs --signalk";
    return std::nullopt;
  }
  std::vector<std::unique_ptr<ToolRun>> tool_runs(const ToolChoices& choices,
                                                  const ToolHost& host) const override {
    const bool activate = std::any_of(choices.options.begin(), choices.options.end(), [](const auto& given) {
      return given.first == "--signalk-activate" && given.second == "on";
    });
    std::vector<std::unique_ptr<ToolRun>> runs;
    for (const std::string& server : choices.targets)
      runs.push_back(signalk_tool_run(server, host, activate));
    return runs;
  }

 private:
  SettingsSection section_ = signalk_section();
};

}  // namespace

SignalkOutputSettings read_signalk_settings(const json::object& config) {
  SignalkOutputSettings settings;
  const json::object* signalk = signalk_member(config);
  if (signalk == nullptr) return settings;
  const json::value* enabled = signalk->if_contains("enabled");
  settings.enabled = enabled != nullptr && enabled->is_bool() && enabled->get_bool();
  settings.server = settings_text(*signalk, "server").value_or(std::string());
  settings.token = settings_text(*signalk, "token").value_or(std::string());
  settings.client_id = settings_text(*signalk, "client_id").value_or(std::string());
  const json::value* activate = signalk->if_contains("activate_route");
  settings.activate_route = activate != nullptr && activate->is_bool() && activate->get_bool();
  return settings;
}

json::object& signalk_settings_object(json::object& config) {
  return settings_member(settings_member(config, "outputs"), "signalk");
}

std::unique_ptr<OutputRunner> signalk_runner(OutputHost host) {
  return std::make_unique<SignalkRunner>(std::move(host));
}

std::unique_ptr<ToolRun> signalk_tool_run(const std::string& server, const ToolHost& host,
                                          bool activate_route) {
  return std::make_unique<SignalkToolRun>(server, host, activate_route);
}

std::unique_ptr<OutputKind> signalk_output() {
  return std::make_unique<SignalkOutput>();
}

}  // namespace quaymark
