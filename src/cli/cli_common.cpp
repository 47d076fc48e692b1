#include "cli/cli_common.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "tractrac/document/json_util.hpp"

namespace quaymark::cli {

namespace json = boost::json;

namespace {

// Guards both streams and the C library's shared local-time buffer.
std::mutex& output_mutex() {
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

// `items` between `open` and `close`, separated by commas, each written by `write_item`.
template <typename Items, typename WriteItem>
void write_list(std::string& out, char open, const Items& items, char close, WriteItem write_item) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write_item(item);
  }
  out += close;
}

void write_value(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::double_: {
      double d = value.get_double();
      out += std::isfinite(d) ? shortest_real(d) : std::string("null");
      return;
    }
    case json::kind::array:
      write_list(out, '[', value.get_array(), ']',
                 [&](const json::value& element) { write_value(out, element); });
      return;
    case json::kind::object:
      write_list(out, '{', value.get_object(), '}', [&](const json::key_value_pair& entry) {
        out += json::serialize(json::string(entry.key()));
        out += ':';
        write_value(out, entry.value());
      });
      return;
    default:
      out += json::serialize(value);
      return;
  }
}

}  // namespace

std::string usage_text() {
  return "QUAYMARK Lite headless tool\n"
         "\n"
         "usage:\n"
         "  quaymark-cli inspect LINK [--class CLASS_ID]\n"
         "  quaymark-cli push LINK --host HOST --tx-port PORT [--rx-port PORT] [--class CLASS_ID]\n"
         "  quaymark-cli run LINK --host HOST --tx-port PORT [--rx-port PORT] [--class CLASS_ID]\n"
         "  quaymark-cli gpx LINK [--class CLASS_ID] -o FILE\n"
         "  quaymark-cli decode FILE\n"
         "\n"
         "LINK is a TracTrac viewer link or race-document link; FILE is the GPX file to write, or the\n"
         "feed frame to decode ('-' reads standard input).\n";
}

std::optional<std::string> parse_command_options(const Args& args, MoreOptions more,
                                                 CommandOptions& options) {
  const bool with_link_options = more == MoreOptions::expedition_link;
  const bool with_output = more == MoreOptions::output_file;
  bool have_link = false;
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
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg.resize(eq);
      }
      const bool known = arg == "--class" ||
                         (with_link_options && (arg == "--host" || arg == "--tx-port" || arg == "--rx-port"));
      if (!known) return "unknown option " + arg;
      std::string value;
      if (inline_value) {
        value = *inline_value;
      } else {
        if (i + 1 >= args.size()) return "option " + arg + " needs a value";
        value = args[++i];
      }
      if (arg == "--class") {
        options.class_id = value;
      } else if (arg == "--host") {
        if (value.empty()) return "--host needs a host name or address";
        options.host = value;
      } else if (arg == "--tx-port") {
        options.tx_port = parse_port(value, 1);
        if (!options.tx_port) return "--tx-port must be a port number from 1 to 65535";
      } else {
        options.rx_port = parse_port(value, 0);
        if (!options.rx_port) return "--rx-port must be a port number from 0 to 65535";
      }
      continue;
    }
    if (have_link) return "more than one LINK given";
    options.link = arg;
    have_link = true;
  }
  if (!have_link) return "LINK is missing";
  if (with_link_options) {
    if (options.host.empty()) return "--host is required";
    if (!options.tx_port) return "--tx-port is required";
  }
  if (with_output && options.output.empty()) return "-o is required";
  return std::nullopt;
}

int usage_error(std::string_view command, const std::string& error) {
  std::string usage = usage_text();
  while (!usage.empty() && usage.back() == '\n') usage.pop_back();
  print_err_line("quaymark-cli " + std::string(command) + ": " + error + "\n\n" + usage);
  return EXIT_USAGE;
}

std::optional<CommandOptions> read_command_options(std::string_view command, const Args& args,
                                                   MoreOptions more) {
  CommandOptions options;
  if (auto error = parse_command_options(args, more, options)) {
    usage_error(command, *error);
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
  std::lock_guard lock(output_mutex());
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr) return "[--:--:--.---] ";
  std::snprintf(buffer, sizeof buffer, "[%02d:%02d:%02d.%03d] ", local->tm_hour, local->tm_min, local->tm_sec,
                static_cast<int>(ms));
  return buffer;
}

void print_out_line(const std::string& line) {
  std::lock_guard lock(output_mutex());
  std::cout << line << '\n' << std::flush;
}

void print_err_line(const std::string& line) {
  std::lock_guard lock(output_mutex());
  std::cerr << line << '\n' << std::flush;
}

std::string write_json(const json::value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

namespace {

ForwarderEvents printing_events(bool stamped) {
  ForwarderEvents events;
  events.on_status = [stamped](const std::string& message) {
    print_err_line(stamped ? time_stamp() + message : message);
  };
  return events;
}

}  // namespace

// The tool's outputs: one line per output.
ToolForwarder::ToolForwarder(bool stamped)
    : expedition_(std::make_shared<ExpeditionSink>()),
      forwarder_(printing_events(stamped), {expedition_}, ForwarderTimings{},
                 ForwarderPolicy{std::nullopt, true}) {}

bool ToolForwarder::load(const CommandOptions& options) {
  return forwarder_.load_race(options.link, options.class_id);
}

std::shared_ptr<ExpeditionUDP> open_printing_link(const CommandOptions& options) {
  auto print_sentence = [](const std::string& sentence) {
    std::string text = sentence;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    print_out_line(time_stamp() + text);
  };
  try {
    return ExpeditionUDP::create(options.host, *options.tx_port, options.rx_port, print_sentence,
                                 print_sentence);
  } catch (const std::exception& error) {
    print_err_line(std::string("Could not open the Expedition link: ") + error.what());
    return nullptr;
  }
}

}  // namespace quaymark::cli
