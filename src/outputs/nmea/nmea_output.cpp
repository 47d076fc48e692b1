#include "outputs/nmea/nmea_output.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "outputs/output_checks.hpp"
#include "settings/settings_json.hpp"
#include "text/outside.hpp"

namespace quaymark {

namespace {

namespace json = boost::json;

constexpr const char* DEFAULT_HOST = "127.0.0.1";
constexpr const char* SETTING_TITLE = "Invalid NMEA Setting";

constexpr std::string_view HELP =
    "  --nmea OUTPUT     also send the course as NMEA 0183 (a WPL sentence per mark, then RTE):\n"
    "                    OUTPUT is udp:HOST:PORT, tcp:PORT (a TCP server on every local address)\n"
    "                    or tcp:ADDRESS:PORT; each sentence sent is printed tagged \"nmea\". Given\n"
    "                    more than once, each OUTPUT gets the course\n"
    "  --nmea-talker XX  the talker id of the NMEA sentences, two upper-case letters (default GP)\n"
    "  --nmea-name-length N\n"
    "                    NMEA waypoint names cut to N characters, 4 to 20 (default 6)\n"
    "  --nmea-decimals N\n"
    "                    the decimals of the minutes in NMEA positions, 2 to 4 (default 3)\n";

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const json::object* nmea_member(const json::object& config) {
  const json::value* outputs = config.if_contains("outputs");
  if (outputs == nullptr || !outputs->is_object()) return nullptr;
  const json::value* nmea = outputs->get_object().if_contains("nmea");
  return nmea != nullptr ? nmea->if_object() : nullptr;
}

SettingsSection nmea_section() {
  using Kind = SettingsField::Kind;
  using Place = SettingsField::Place;
  SettingsSection section;
  section.title = "NMEA 0183";
  section.note =
      "Waypoints (WPL) and the course as a route (RTE), for\n"
      "chart plotters and navigation apps.";
  section.enable = settings_field("enabled", Kind::check, "Enable NMEA 0183 output");
  SettingsField transport = settings_field("transport", Kind::choice, "Transport:");
  transport.choices = {{"udp", "UDP"}, {"tcp", "TCP server"}};
  // The host and broadcast are for UDP only.
  SettingsField host = settings_field("host", Kind::entry, "Host:");
  SettingsField broadcast = settings_field("broadcast", Kind::check, "Broadcast", Place::beside);
  for (SettingsField* udp_only : {&host, &broadcast}) {
    udp_only->enabled_by = "transport";
    udp_only->enabled_value = "udp";
  }
  // Talker, name length and decimals share one row: each is a short number or two letters.
  SettingsField talker = settings_field("talker", Kind::entry, "Talker:", Place::inline_row, 40);
  talker.max_length = 8;
  section.fields = {transport,
                    host,
                    settings_field("port", Kind::entry, "Port:", Place::row, 100),
                    broadcast,
                    talker,
                    settings_field("name_length", Kind::entry, "Name length:", Place::inline_row, 40),
                    settings_field("decimals", Kind::entry, "Decimals:", Place::inline_row, 40)};
  return section;
}

FieldError not_a_number(const std::string& field, const std::string& typed) {
  return {field, SETTING_TITLE, quoted_as_typed(text::shown(typed, 40)) + " is not a whole number."};
}

class NmeaOutput : public OutputKind {
 public:
  std::string_view name() const override { return "nmea"; }
  const SettingsSection& section() const override { return section_; }

  SettingsForm form(const json::object& config) const override {
    const NmeaOutputSettings nmea = read_nmea_settings(config);
    return {{"enabled", nmea.enabled ? "true" : "false"},
            {"transport", nmea.tcp ? "tcp" : "udp"},
            {"host", nmea.host},
            {"port", std::to_string(nmea.port)},
            {"broadcast", nmea.broadcast ? "true" : "false"},
            {"talker", text::shown(nmea.talker, 8)},
            {"name_length", std::to_string(nmea.name_length)},
            {"decimals", std::to_string(nmea.decimals)}};
  }

  std::optional<FieldError> check(const SettingsForm& form) const override {
    const std::string host = host_of(form);
    // The host is for UDP only: with TCP a host that would be refused is left as it was stored.
    if (const auto problem = host_problem(host); problem && form.at("transport") != "tcp")
      return FieldError{"host", "Invalid Host", host_refusal(host, *problem)};
    const std::string& port = form.at("port");
    if (!parse_port_text(port))
      return FieldError{"port", "Invalid Port",
                        quoted_as_typed(port) + " is not a valid port (1\u201365535)."};
    // Each option is checked on its own, so that the refusal names the entry that is wrong.
    NmeaOptions options;
    options.format.talker = form.at("talker");
    if (auto error = nmea::format_error(options.format)) return FieldError{"talker", SETTING_TITLE, *error};
    const auto name_length = parse_small_number(form.at("name_length"));
    if (!name_length) return not_a_number("name_length", form.at("name_length"));
    options.name_length = static_cast<std::size_t>(*name_length);
    if (auto error = nmea::name_length_error(options.name_length))
      return FieldError{"name_length", SETTING_TITLE, *error};
    const auto decimals = parse_small_number(form.at("decimals"));
    if (!decimals) return not_a_number("decimals", form.at("decimals"));
    options.format.decimals = *decimals;
    if (auto error = nmea_options_error(options)) return FieldError{"decimals", SETTING_TITLE, *error};
    return std::nullopt;
  }

  void store(const SettingsForm& form, json::object& config) const override {
    // Assigning to existing members keeps their places; members of another kind become objects.
    json::object& nmea = settings_member(settings_member(config, "outputs"), "nmea");
    const std::string host = host_of(form);
    nmea["enabled"] = form.at("enabled") == "true";
    nmea["transport"] = form.at("transport") == "tcp" ? "tcp" : "udp";
    if (!host_problem(host)) nmea["host"] = host;
    nmea["port"] = static_cast<std::int64_t>(parse_port_text(form.at("port")).value_or(0));
    nmea["broadcast"] = form.at("broadcast") == "true";
    nmea["talker"] = form.at("talker");
    nmea["name_length"] = static_cast<std::int64_t>(parse_small_number(form.at("name_length")).value_or(0));
    nmea["decimals"] = static_cast<std::int64_t>(parse_small_number(form.at("decimals")).value_or(0));
    if (!nmea.contains("host")) nmea["host"] = DEFAULT_HOST;
  }

  std::unique_ptr<OutputRunner> runner(OutputHost host) const override {
    return nmea_runner(std::move(host));
  }

  std::vector<ToolOption> tool_options() const override {
    return {{"--nmea", true},
            {"--nmea-talker", false},
            {"--nmea-name-length", false},
            {"--nmea-decimals", false}};
  }
  std::string_view tool_help() const override { return HELP; }

  std::optional<std::string> read_tool_option(std::string_view option, std::string& value) const override {
    if (option == "--nmea") {
      NmeaTarget target;
      return parse_nmea_target(value, target);
    }
    NmeaOptions options;
    return read_nmea_option(option, value, options);
  }

  std::optional<std::string> check_tool_choices(const ToolChoices& choices) const override {
    // The sentence options mean nothing without an output to send them to.
    if (choices.targets.empty() && !choices.options.empty())
      return choices.options.front().first + " needs --nmea";
    return std::nullopt;
  }

  std::vector<std::unique_ptr<ToolRun>> tool_runs(const ToolChoices& choices,
                                                  const ToolHost& host) const override {
    // The sentence options are the same for every --nmea output.
    NmeaOptions options;
    for (const auto& [option, value] : choices.options) read_nmea_option(option, value, options);
    std::vector<std::unique_ptr<ToolRun>> runs;
    for (const std::string& text : choices.targets) {
      NmeaTarget target;
      parse_nmea_target(text, target);
      runs.push_back(nmea_tool_run(target, options, host));
    }
    return runs;
  }

 private:
  static std::string host_of(const SettingsForm& form) {
    const std::string& host = form.at("host");
    return host.empty() ? std::string(DEFAULT_HOST) : host;
  }

  SettingsSection section_ = nmea_section();
};

}  // namespace

NmeaOutputSettings read_nmea_settings(const json::object& config) {
  NmeaOutputSettings settings;
  const json::object* member = nmea_member(config);
  if (member == nullptr) return settings;
  const json::object& nmea = *member;
  const auto flag = [&nmea](std::string_view key) {
    const json::value* v = nmea.if_contains(key);
    return v != nullptr && v->is_bool() && v->get_bool();
  };
  settings.enabled = flag("enabled");
  settings.broadcast = flag("broadcast");
  settings.tcp = settings_text(nmea, "transport") == std::optional<std::string>("tcp");
  if (auto host = settings_text(nmea, "host"); host && !host->empty()) settings.host = *host;
  if (auto talker = settings_text(nmea, "talker")) settings.talker = *talker;
  settings.port = settings_whole_number(nmea.if_contains("port")).value_or(settings.port);
  settings.name_length =
      settings_whole_number(nmea.if_contains("name_length")).value_or(settings.name_length);
  settings.decimals = settings_whole_number(nmea.if_contains("decimals")).value_or(settings.decimals);
  return settings;
}

NmeaOptions nmea_options_from(const NmeaOutputSettings& settings) {
  NmeaOptions options;
  options.format.talker = settings.talker;
  options.format.decimals = settings.decimals;
  options.name_length = static_cast<std::size_t>(std::max(0, settings.name_length));
  return options;
}

std::optional<std::string> parse_nmea_target(std::string_view text, NmeaTarget& target) {
  return parse_sentence_target(text, "--nmea", target);
}

std::optional<std::string> read_nmea_option(std::string_view option, const std::string& value,
                                            NmeaOptions& options) {
  // Each option is checked against the defaults of the others, so its error is its own.
  NmeaOptions alone;
  const std::string name(option);
  if (option == "--nmea-talker") {
    alone.format.talker = value;
    if (auto error = nmea_options_error(alone)) return name + ": " + *error;
    options.format.talker = value;
    return std::nullopt;
  }
  const auto number = parse_int(value);
  if (option == "--nmea-name-length") {
    const std::string range =
        std::to_string(nmea::MIN_NAME_LENGTH) + " to " + std::to_string(nmea::MAX_NAME_LENGTH);
    if (!number || *number < 0) return name + " must be a number from " + range;
    alone.name_length = static_cast<std::size_t>(*number);
    if (auto error = nmea_options_error(alone)) return name + ": " + *error;
    options.name_length = alone.name_length;
    return std::nullopt;
  }
  const std::string range = std::to_string(nmea::MIN_DECIMALS) + " to " + std::to_string(nmea::MAX_DECIMALS);
  if (!number) return name + " must be a number from " + range;
  alone.format.decimals = *number;
  if (auto error = nmea_options_error(alone)) return name + ": " + *error;
  options.format.decimals = *number;
  return std::nullopt;
}

std::unique_ptr<OutputKind> nmea_output() {
  return std::make_unique<NmeaOutput>();
}

}  // namespace quaymark
