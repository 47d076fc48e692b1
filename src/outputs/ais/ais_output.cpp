#include "outputs/ais/ais_output.hpp"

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
constexpr const char* SETTING_TITLE = "Invalid AIS Setting";

constexpr std::string_view HELP =
    "  --ais OUTPUT      also send each mark as an AIS virtual aid to navigation (message 21 in\n"
    "                    !AIVDM sentences; while running, again every 60 s): OUTPUT is\n"
    "                    udp:HOST:PORT, tcp:PORT (a TCP server on every local address) or\n"
    "                    tcp:ADDRESS:PORT; each sentence sent is printed tagged \"ais\". Given more\n"
    "                    than once, each OUTPUT gets the marks. For the boat's own network only:\n"
    "                    never feed these sentences to a transmitter\n"
    "  --ais-mid N       the MID in the marks' MMSIs (99 MID 6 xxx), 200 to 799 (default 200)\n";

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const json::object* ais_member(const json::object& config) {
  const json::value* outputs = config.if_contains("outputs");
  if (outputs == nullptr || !outputs->is_object()) return nullptr;
  const json::value* ais = outputs->get_object().if_contains("ais");
  return ais != nullptr ? ais->if_object() : nullptr;
}

SettingsSection ais_section() {
  using Kind = SettingsField::Kind;
  using Place = SettingsField::Place;
  SettingsSection section;
  section.title = "AIS";
  section.note =
      "The marks as AIS virtual aids to navigation, for the boat's\n"
      "own network only: never feed them to a transmitter.";
  section.enable = settings_field("enabled", Kind::check, "Enable AIS output");
  SettingsField transport = settings_field("transport", Kind::choice, "Transport:");
  transport.choices = {{"udp", "UDP"}, {"tcp", "TCP server"}};
  // The host and broadcast are for UDP only.
  SettingsField host = settings_field("host", Kind::entry, "Host:");
  SettingsField broadcast = settings_field("broadcast", Kind::check, "Broadcast", Place::beside);
  for (SettingsField* udp_only : {&host, &broadcast}) {
    udp_only->enabled_by = "transport";
    udp_only->enabled_value = "udp";
  }
  SettingsField mid = settings_field("mid", Kind::entry, "MID:", Place::inline_row, 40);
  mid.tooltip = "The country code in the marks' MMSIs (99 MID 6 xxx); 200 belongs to no country.";
  section.fields = {
      transport, host, settings_field("port", Kind::entry, "Port:", Place::row, 100),
      broadcast, mid,  settings_field("interval", Kind::entry, "Re-send every (s):", Place::inline_row, 50)};
  return section;
}

FieldError not_a_number(const std::string& field, const std::string& typed) {
  return {field, SETTING_TITLE, quoted_as_typed(text::shown(typed, 40)) + " is not a whole number."};
}

class AisOutput : public OutputKind {
 public:
  std::string_view name() const override { return "ais"; }
  const SettingsSection& section() const override { return section_; }

  SettingsForm form(const json::object& config) const override {
    const AisOutputSettings ais = read_ais_settings(config);
    return {{"enabled", ais.enabled ? "true" : "false"},
            {"transport", ais.tcp ? "tcp" : "udp"},
            {"host", ais.host},
            {"port", std::to_string(ais.port)},
            {"broadcast", ais.broadcast ? "true" : "false"},
            {"mid", std::to_string(ais.mid)},
            {"interval", std::to_string(ais.interval)}};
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
    AisOptions options;
    const auto mid = parse_small_number(form.at("mid"));
    if (!mid) return not_a_number("mid", form.at("mid"));
    options.mid = *mid;
    if (auto error = ais::mid_error(options.mid)) return FieldError{"mid", SETTING_TITLE, *error};
    const auto interval = parse_small_number(form.at("interval"));
    if (!interval) return not_a_number("interval", form.at("interval"));
    options.interval = std::chrono::seconds(*interval);
    if (auto error = ais_options_error(options)) return FieldError{"interval", SETTING_TITLE, *error};
    return std::nullopt;
  }

  void store(const SettingsForm& form, json::object& config) const override {
    // An output never set up leaves no trace in the file.
    if (ais_member(config) == nullptr && form == this->form(json::object{})) return;
    // Assigning to existing members keeps their places; members of another kind become objects.
    json::object& ais = settings_member(settings_member(config, "outputs"), "ais");
    const std::string host = host_of(form);
    ais["enabled"] = form.at("enabled") == "true";
    ais["transport"] = form.at("transport") == "tcp" ? "tcp" : "udp";
    if (!host_problem(host)) ais["host"] = host;
    ais["port"] = static_cast<std::int64_t>(parse_port_text(form.at("port")).value_or(0));
    ais["broadcast"] = form.at("broadcast") == "true";
    ais["mid"] = static_cast<std::int64_t>(parse_small_number(form.at("mid")).value_or(0));
    ais["interval"] = static_cast<std::int64_t>(parse_small_number(form.at("interval")).value_or(0));
    if (!ais.contains("host")) ais["host"] = DEFAULT_HOST;
  }

  std::unique_ptr<OutputRunner> runner(OutputHost host) const override { return ais_runner(std::move(host)); }

  std::vector<ToolOption> tool_options() const override { return {{"--ais", true}, {"--ais-mid", false}}; }
  std::string_view tool_help() const override { return HELP; }

  std::optional<std::string> read_tool_option(std::string_view option, std::string& value) const override {
    if (option == "--ais") {
      AisTarget target;
      return parse_ais_target(value, target);
    }
    AisOptions options;
    return read_ais_option(option, value, options);
  }

  std::optional<std::string> check_tool_choices(const ToolChoices& choices) const override {
    // The MID means nothing without an output to send to.
    if (choices.targets.empty() && !choices.options.empty())
      return choices.options.front().first + " needs --ais";
    return std::nullopt;
  }

  std::vector<std::unique_ptr<ToolRun>> tool_runs(const ToolChoices& choices,
                                                  const ToolHost& host) const override {
    // The MID is the same for every --ais output, so a mark has one number everywhere.
    AisOptions options;
    for (const auto& [option, value] : choices.options) read_ais_option(option, value, options);
    std::vector<std::unique_ptr<ToolRun>> runs;
    for (const std::string& text : choices.targets) {
      AisTarget target;
      parse_ais_target(text, target);
      runs.push_back(ais_tool_run(target, options, host));
    }
    return runs;
  }

 private:
  static std::string host_of(const SettingsForm& form) {
    const std::string& host = form.at("host");
    return host.empty() ? std::string(DEFAULT_HOST) : host;
  }

  SettingsSection section_ = ais_section();
};

}  // namespace

AisOutputSettings read_ais_settings(const json::object& config) {
  AisOutputSettings settings;
  const json::object* member = ais_member(config);
  if (member == nullptr) return settings;
  const json::object& ais = *member;
  const auto flag = [&ais](std::string_view key) {
    const json::value* v = ais.if_contains(key);
    return v != nullptr && v->is_bool() && v->get_bool();
  };
  settings.enabled = flag("enabled");
  settings.broadcast = flag("broadcast");
  settings.tcp = settings_text(ais, "transport") == std::optional<std::string>("tcp");
  if (auto host = settings_text(ais, "host"); host && !host->empty()) settings.host = *host;
  settings.port = settings_whole_number(ais.if_contains("port")).value_or(settings.port);
  settings.mid = settings_whole_number(ais.if_contains("mid")).value_or(settings.mid);
  settings.interval = settings_whole_number(ais.if_contains("interval")).value_or(settings.interval);
  return settings;
}

AisOptions ais_options_from(const AisOutputSettings& settings) {
  AisOptions options;
  options.mid = settings.mid;
  options.interval = std::chrono::seconds(settings.interval);
  return options;
}

std::optional<std::string> parse_ais_target(std::string_view text, AisTarget& target) {
  return parse_sentence_target(text, "--ais", target);
}

std::optional<std::string> read_ais_option(std::string_view option, const std::string& value,
                                           AisOptions& options) {
  const std::string range = std::to_string(ais::MIN_MID) + " to " + std::to_string(ais::MAX_MID);
  const auto number = parse_int(value);
  if (!number || ais::mid_error(*number)) return std::string(option) + " must be a number from " + range;
  options.mid = *number;
  return std::nullopt;
}

std::unique_ptr<OutputKind> ais_output() {
  return std::make_unique<AisOutput>();
}

}  // namespace quaymark
