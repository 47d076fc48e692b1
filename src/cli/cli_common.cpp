#include "cli/cli_common.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quaymark::cli {

namespace {

// Guards the C library's shared local-time buffer.
std::mutex& local_time_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<int> parse_port(std::string_view text, int lowest) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < lowest || value > 65535) {
    return std::nullopt;
  }
  return value;
}

// "MM:SS" (any number of minutes, two digits of seconds) in milliseconds.
std::optional<std::uint64_t> parse_minutes_seconds(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 6 || text.size() != colon + 3)
    return std::nullopt;
  unsigned minutes = 0;
  unsigned seconds = 0;
  const char* begin = text.data();
  const auto m = std::from_chars(begin, begin + colon, minutes);
  const auto s = std::from_chars(begin + colon + 1, begin + text.size(), seconds);
  if (m.ec != std::errc() || m.ptr != begin + colon || s.ec != std::errc() || s.ptr != begin + text.size() ||
      seconds > 59) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(minutes) * 60 + seconds) * 1000;
}

// Where an option of the outputs belongs: its output's place in the list, and whether it names
// one more output.
struct OutputOption {
  std::size_t output = 0;
  bool target = false;
};

std::optional<OutputOption> find_output_option(const std::vector<std::unique_ptr<const OutputKind>>& kinds,
                                               std::string_view name) {
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    for (const ToolOption& option : kinds[i]->tool_options()) {
      if (option.name == name) return OutputOption{i, option.target};
    }
  }
  return std::nullopt;
}

// Puts one output option's value among its output's choices; the usage error's text, or nothing.
std::optional<std::string> add_output_option(const OutputKind& kind, bool target, const std::string& name,
                                             std::string value, ToolChoices& choices) {
  if (auto error = kind.read_tool_option(name, value)) return error;
  if (target) {
    // The same output twice would get every sentence twice.
    if (std::find(choices.targets.begin(), choices.targets.end(), value) != choices.targets.end())
      return name + " " + value + " is given twice";
    choices.targets.push_back(std::move(value));
    return std::nullopt;
  }
  const auto same = [&](const auto& given) { return given.first == name; };
  if (std::any_of(choices.options.begin(), choices.options.end(), same))
    return name + " may be given only once";
  choices.options.emplace_back(name, std::move(value));
  return std::nullopt;
}

// Reads one of the Expedition link's options; the usage error's text, or nothing.
std::optional<std::string> read_link_option(const std::string& arg, const std::string& value,
                                            CommandOptions& options) {
  if (arg == "--host") {
    if (value.empty()) return "--host needs a host name or address";
    options.host = value;
  } else if (arg == "--tx-port") {
    options.tx_port = parse_port(value, 1);
    if (!options.tx_port) return "--tx-port must be a port number from 1 to 65535";
  } else {
    options.rx_port = parse_port(value, 0);
    if (!options.rx_port) return "--rx-port must be a port number from 0 to 65535";
  }
  return std::nullopt;
}

// Reads one of replay's options; the usage error's text, or nothing.
std::optional<std::string> read_replay_option(const std::string& arg, const std::string& value,
                                              CommandOptions& options) {
  if (arg == "--speed") {
    double speed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), speed);
    if (ec != std::errc() || end != value.data() + value.size() || !(speed >= 0.1 && speed <= 1000)) {
      return "--speed must be a number from 0.1 to 1000";
    }
    options.speed = speed;
    return std::nullopt;
  }
  if (auto from = parse_minutes_seconds(value)) {
    options.from_ms = *from;
    return std::nullopt;
  }
  return "--from must be MM:SS, such as 12:30";
}

bool is_link_option(std::string_view arg) {
  return arg == "--host" || arg == "--tx-port" || arg == "--rx-port";
}

}  // namespace

std::optional<std::string> parse_command_options(const Args& args, MoreOptions more,
                                                 CommandOptions& options) {
  const bool with_link_options = more == MoreOptions::expedition_link || more == MoreOptions::replay_link;
  const bool with_replay = more == MoreOptions::replay_link;
  const bool with_output = more == MoreOptions::output_file;
  const auto kinds = output_kinds();
  options.outputs.assign(kinds.size(), ToolChoices{});
  bool have_link = false;
  std::vector<std::string> link_options_given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Where -o is an option, every word with a single leading dash is one; elsewhere it is read as LINK.
    if (with_output && arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      if (arg != "-o") return "unknown option " + arg;
      if (i + 1 >= args.size()) return "option -o needs a value";
      options.output = args[++i];
      if (options.output.empty()) return "-o needs a file name";
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      if (have_link) return "more than one LINK given";
      options.link = arg;
      have_link = true;
      continue;
    }
    std::optional<std::string> inline_value;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    const std::optional<OutputOption> output_option =
        with_link_options ? find_output_option(kinds, arg) : std::nullopt;
    const bool known = arg == "--class" || (with_link_options && (is_link_option(arg) || output_option)) ||
                       (with_replay && (arg == "--speed" || arg == "--from"));
    if (!known) return "unknown option " + arg;
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= args.size()) return "option " + arg + " needs a value";
      value = args[++i];
    }
    std::optional<std::string> error;
    if (output_option) {
      error = add_output_option(*kinds[output_option->output], output_option->target, arg, std::move(value),
                                options.outputs[output_option->output]);
    } else if (is_link_option(arg)) {
      // The tool has one Expedition link.
      if (std::find(link_options_given.begin(), link_options_given.end(), arg) != link_options_given.end())
        return arg + " may be given only once";
      link_options_given.push_back(arg);
      error = read_link_option(arg, value, options);
    } else if (arg == "--class") {
      options.class_id = value;
    } else {
      error = read_replay_option(arg, value, options);
    }
    if (error) return error;
  }
  if (!have_link) return "LINK is missing";
  if (with_link_options) {
    if (options.host.empty()) return "--host is required";
    if (!options.tx_port) return "--tx-port is required";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (auto error = kinds[i]->check_tool_choices(options.outputs[i])) return error;
    }
  }
  if (with_output && options.output.empty()) return "-o is required";
  return std::nullopt;
}

int usage_error(const ToolOutput& output, std::string_view command, const std::string& error) {
  // The error may quote an argument: one line of its own, apart from the usage text.
  output.err_line("quaymark-cli " + std::string(command) + ": " + error);
  output.err_line("");
  output.err_text(usage_text());
  return EXIT_USAGE;
}

std::optional<CommandOptions> read_command_options(const ToolOutput& output, std::string_view command,
                                                   const Args& args, MoreOptions more) {
  CommandOptions options;
  if (auto error = parse_command_options(args, more, options)) {
    usage_error(output, command, *error);
    return std::nullopt;
  }
  return options;
}

std::string time_stamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = system_clock::to_time_t(now);
  char buffer[32];
  std::lock_guard lock(local_time_mutex());
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr) return "[--:--:--.---] ";
  std::snprintf(buffer, sizeof buffer, "[%02d:%02d:%02d.%03d] ", local->tm_hour, local->tm_min, local->tm_sec,
                static_cast<int>(ms));
  return buffer;
}

int run_tool(const Args& args, const ToolOutput& output) {
  if (args.empty()) {
    output.err_text(usage_text());
    return EXIT_USAGE;
  }
  const std::string& command = args.front();
  const Args rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    output.out_text(usage_text());
    return EXIT_LOADED;
  }
  if (command == "--version") {
    output.out_line(version_text());
    return EXIT_LOADED;
  }
  if (command == "inspect") return run_inspect(rest, output);
  if (command == "push") return run_push(rest, output);
  if (command == "decode") return run_decode(rest, output);
  if (command == "run") return run_run(rest, output);
  if (command == "record") return run_record(rest, output);
  if (command == "replay") return run_replay(rest, output);
  if (command == "gpx") return run_gpx(rest, output);
  output.err_line("quaymark-cli: unknown command '" + command + "'");
  output.err_line("");
  output.err_text(usage_text());
  return EXIT_USAGE;
}

int with_own_output(int (*command)(const Args&, const ToolOutput&), const Args& args) {
  const ToolOutput output;
  const int status = command(args, output);
  output.finish();
  return status;
}

std::string output_options_help() {
  std::string text;
  for (const auto& kind : output_kinds()) text += kind->tool_help();
  return text;
}

}  // namespace quaymark::cli
