#include "cli/cli_common.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>

#include <boost/asio/ip/host_name.hpp>

#include "outputs/signalk/signalk_ids.hpp"
#include "platform/files.hpp"
#include "text/outside.hpp"
#include "text/utf8.hpp"
#include "tractrac/document/json_util.hpp"

namespace quaymark::cli {

namespace json = boost::json;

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

// A JSON string that a terminal shows as it is: bad UTF-8 replaced, and DEL and the C1 controls
// (which the JSON writer leaves as they are) written as \u escapes like the C0 ones.
void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::string written = json::serialize(json::string(text::replace_bad_utf8(std::string(text))));
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto c = static_cast<unsigned char>(written[i]);
    unsigned control = 0x100;
    if (c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < written.size() && static_cast<unsigned char>(written[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(written[++i]);
    }
    if (control == 0x100) {
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += hex[control >> 4];
      out += hex[control & 0xF];
    }
  }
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
        write_string(out, entry.key());
        out += ':';
        write_value(out, entry.value());
      });
      return;
    case json::kind::string:
      write_string(out, value.get_string());
      return;
    default:
      out += json::serialize(value);
      return;
  }
}

}  // namespace

namespace {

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

}  // namespace

std::optional<std::string> parse_command_options(const Args& args, MoreOptions more,
                                                 CommandOptions& options) {
  const bool with_link_options = more == MoreOptions::expedition_link || more == MoreOptions::replay_link;
  const bool with_replay = more == MoreOptions::replay_link;
  const bool with_output = more == MoreOptions::output_file;
  bool have_link = false;
  NmeaCommandOptions nmea;
  bool have_nmea = false;
  std::string nmea_option_alone;  // the first --nmea-* option, which means nothing without --nmea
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
                         (with_link_options && (arg == "--host" || arg == "--tx-port" || arg == "--rx-port" ||
                                                is_nmea_option(arg) || arg == "--signalk")) ||
                         (with_replay && (arg == "--speed" || arg == "--from"));
      if (!known) return "unknown option " + arg;
      std::string value;
      if (inline_value) {
        value = *inline_value;
      } else {
        if (i + 1 >= args.size()) return "option " + arg + " needs a value";
        value = args[++i];
      }
      if (is_nmea_option(arg)) {
        if (arg == "--nmea") {
          if (auto error = parse_nmea_target(value, nmea.target)) return error;
          have_nmea = true;
        } else {
          if (auto error = read_nmea_option(arg, value, nmea.sentences)) return error;
          if (nmea_option_alone.empty()) nmea_option_alone = arg;
        }
      } else if (arg == "--speed") {
        double speed = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), speed);
        if (ec != std::errc() || end != value.data() + value.size() || !(speed >= 0.1 && speed <= 1000)) {
          return "--speed must be a number from 0.1 to 1000";
        }
        options.speed = speed;
      } else if (arg == "--from") {
        if (auto from = parse_minutes_seconds(value)) {
          options.from_ms = *from;
        } else {
          return "--from must be MM:SS, such as 12:30";
        }
      } else if (arg == "--signalk") {
        if (auto error = signalk::server_error(value)) return "--signalk: " + *error;
        options.signalk = signalk::clean_server(value);
      } else if (arg == "--class") {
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
    if (!have_nmea && !nmea_option_alone.empty()) return nmea_option_alone + " needs --nmea";
    if (have_nmea) options.nmea = nmea;
  }
  if (with_output && options.output.empty()) return "-o is required";
  return std::nullopt;
}

std::optional<NmeaOptions> nmea_sentence_options(const CommandOptions& options) {
  if (!options.nmea) return std::nullopt;
  return options.nmea->sentences;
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

std::string write_json(const json::value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

namespace {

// `run`'s stamped lines fold a round that repeats; the other commands print every line as it comes.
ForwarderEvents printing_events(const ToolOutput& output, const std::shared_ptr<FoldedStatus>& folded) {
  ForwarderEvents events;
  if (!folded) {
    events.on_status = [output](const std::string& message) { output.err_line(message); };
    return events;
  }
  events.on_status = [folded](const std::string& message) { folded->add(time_stamp(), message); };
  events.on_heartbeat = [folded] { folded->tick(); };
  return events;
}

// Expedition first, so that its sentence of a mark is printed before the NMEA one.
std::vector<std::shared_ptr<MarkSink>> tool_sinks(const std::shared_ptr<ExpeditionSink>& expedition,
                                                  const std::shared_ptr<NmeaSink>& nmea,
                                                  const std::shared_ptr<SignalkSink>& signalk) {
  std::vector<std::shared_ptr<MarkSink>> sinks{expedition};
  if (nmea) sinks.push_back(nmea);
  if (signalk) sinks.push_back(signalk);
  return sinks;
}

std::filesystem::path kept_races_folder() {
  const std::filesystem::path folder = program_folder();
  return folder.empty() ? folder : folder / "races";
}

// The tool's Signal K output: each answered write printed "[…] signalk PUT waypoints/… 200", its
// news as status lines. A token the server grants lasts for this run: the tool keeps no settings.
std::shared_ptr<SignalkSink> tool_signalk(const ToolOutput& output, const std::optional<std::string>& server,
                                          const std::function<void(const std::string&)>& status) {
  if (!server) return nullptr;
  signalk::WriterOptions options;
  options.server = *server;
  // One device per computer, so that an approval is asked for again only where it was never given.
  options.client_id = signalk::stable_uuid("quaymark-cli device", boost::asio::ip::host_name());
  signalk::WriterCallbacks callbacks;
  callbacks.on_status = status;
  callbacks.on_exchange = [output](const std::string& method, const std::string& path, long answer) {
    output.out_line(time_stamp() + "signalk " + method + " " + path + " " + std::to_string(answer));
  };
  auto sink = std::make_shared<SignalkSink>(std::move(options), std::move(callbacks));
  status("Signal K output: " + *server + ".");
  return sink;
}

// The text naming the race's classes after an unknown --class, bounded however many the race lists.
std::string unknown_class_text(const std::string& class_id, const ClassMap& classes) {
  constexpr std::size_t most_listed = 20;
  constexpr std::size_t shown_length = 60;
  std::string text = "Unknown class '" + text::shown(class_id, shown_length) + "'. ";
  if (classes.size() == 0) return text + "The race has no classes.";
  text += "The race's classes: ";
  std::size_t listed = 0;
  for (const auto& [id, name] : classes) {
    if (listed == most_listed) break;
    if (listed++ != 0) text += ", ";
    text += text::shown(id, shown_length) + " (" + text::shown(name, shown_length) + ")";
  }
  if (classes.size() > listed) text += ", \u2026 and " + std::to_string(classes.size() - listed) + " more";
  return text + ".";
}

}  // namespace

FoldedStatus::FoldedStatus(const ToolOutput& output)
    : folder_([output](const std::string& line) { output.err_line(line); }) {}

void FoldedStatus::add(const std::string& stamp, const std::string& message) {
  std::lock_guard lock(mutex_);
  folder_.add(stamp, message);
}

void FoldedStatus::tick() {
  std::lock_guard lock(mutex_);
  folder_.tick();
}

void FoldedStatus::flush() {
  std::lock_guard lock(mutex_);
  folder_.flush();
}

ToolForwarder::Flush::~Flush() {
  if (folded) folded->flush();
}

// The tool's outputs: one line per output.
ToolForwarder::ToolForwarder(const ToolOutput& output, bool stamped, const std::optional<NmeaOptions>& nmea,
                             const std::optional<std::string>& signalk)
    : ToolForwarder(output, ToolSetup{stamped, nmea, signalk, {}, {}}) {}

// The tool keeps copies of the documents it downloads where the window keeps them, so that either
// can load a race at sea that either loaded in the harbour.
ToolForwarder::ToolForwarder(const ToolOutput& output, ToolSetup setup)
    : output_(output),
      flush_{setup.stamped ? std::make_shared<FoldedStatus>(output) : nullptr},
      expedition_(std::make_shared<ExpeditionSink>()),
      nmea_(setup.nmea ? std::make_shared<NmeaSink>(*setup.nmea) : nullptr),
      signalk_(tool_signalk(output, setup.signalk, printing_events(output, flush_.folded).on_status)),
      forwarder_(printing_events(output, flush_.folded), tool_sinks(expedition_, nmea_, signalk_),
                 std::move(setup.timings),
                 ForwarderPolicy{std::nullopt, true, std::move(setup.fetch_document), kept_races_folder()}) {}

bool ToolForwarder::finish_signalk(std::chrono::milliseconds limit) {
  if (!signalk_) return true;
  const auto writer = signalk_->writer();
  if (!writer || writer->wait_idle(limit)) return true;
  const std::size_t left = writer->queued();
  output_.err_line("Signal K: " + std::to_string(left) + " write(s) not done in " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                   " s; they are dropped.");
  return false;
}

std::function<void(const std::string&)> ToolForwarder::status_printer() const {
  return printing_events(output_, flush_.folded).on_status;
}

bool ToolForwarder::load(const CommandOptions& options, const std::function<bool()>& stop_requested) {
  // The load runs on the forwarder's workers; waiting here in slices lets Ctrl-C end a download
  // that would otherwise hold the tool for its whole time-out.
  auto loaded = std::make_shared<std::promise<bool>>();
  std::future<bool> result = loaded->get_future();
  OpenRequest request;
  request.link = options.link;
  request.class_id = options.class_id;
  request.only_known_class = true;  // an unknown --class is refused below, once the race's classes are known
  request.go_live = false;
  request.push = false;
  forwarder_.open_race(std::move(request), [loaded](OpenResult opened) { loaded->set_value(opened.loaded); });
  while (result.wait_for(STOP_CHECK_INTERVAL) != std::future_status::ready) {
    if (stop_requested && stop_requested()) return false;
  }
  if (!result.get()) return false;
  if (options.class_id) {
    const auto classes = forwarder_.race().classes();
    if (!classes->contains(*options.class_id)) {
      output_.err_line(unknown_class_text(*options.class_id, *classes));
      return false;
    }
  }
  return true;
}

namespace {

// The tool would rather wait for the name than have its first sends held (or, for NMEA, fail)
// before it is known whether they can go out.
template <typename Link>
bool wait_for_name(const Link& link, const std::function<bool()>& stop_requested) {
  constexpr auto longest_wait = std::chrono::seconds(10);
  const auto until = std::chrono::steady_clock::now() + longest_wait;
  while (!link.wait_resolved(std::chrono::duration_cast<std::chrono::milliseconds>(STOP_CHECK_INTERVAL))) {
    if ((stop_requested && stop_requested()) || std::chrono::steady_clock::now() >= until) return false;
  }
  return true;
}

}  // namespace

bool wait_for_host(ExpeditionUDP& link, const std::function<bool()>& stop_requested) {
  return wait_for_name(link, stop_requested);
}

bool wait_for_host(PrintingNmea& link, const std::function<bool()>& stop_requested) {
  return wait_for_name(link, stop_requested);
}

std::shared_ptr<ExpeditionUDP> open_printing_link(const CommandOptions& options, const ToolOutput& output) {
  // A received line is outside text; the output escapes what is left of its controls.
  auto print_sentence = [output](const std::string& sentence) {
    std::string_view text = sentence;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    output.out_line(time_stamp() + std::string(text));
  };
  try {
    auto print_error = [output](const std::string& line) { output.err_line(line); };
    return ExpeditionUDP::create(options.host, *options.tx_port, options.rx_port, print_sentence,
                                 print_sentence, print_error);
  } catch (const std::exception& error) {
    output.err_line(std::string("Could not open the Expedition link: ") + error.what());
    return nullptr;
  }
}

std::shared_ptr<PrintingNmea> open_printing_nmea(const CommandOptions& options, const ToolOutput& output,
                                                 const ToolForwarder& tool) {
  if (!options.nmea) return nullptr;
  try {
    const auto status = tool.status_printer();
    auto link = std::make_shared<PrintingNmea>(options.nmea->target, output, status);
    status("NMEA output: " + link->description() + ".");
    return link;
  } catch (const std::exception& error) {
    output.err_line(std::string("Could not open the NMEA output: ") + error.what());
    return nullptr;
  }
}

std::optional<ToolOutputs> open_outputs(const CommandOptions& options, const ToolOutput& output,
                                        ToolForwarder& tool, const std::function<bool()>& stop_requested) {
  ToolOutputs outputs;
  outputs.link = open_printing_link(options, output);
  if (!outputs.link) return std::nullopt;
  outputs.nmea = open_printing_nmea(options, output, tool);
  if (options.nmea && !outputs.nmea) return std::nullopt;
  wait_for_host(*outputs.link, stop_requested);
  if (outputs.nmea) wait_for_host(*outputs.nmea, stop_requested);
  tool.expedition().set_link(outputs.link);
  if (outputs.nmea) tool.nmea()->set_transport(outputs.nmea);
  return outputs;
}

void close_outputs(ToolForwarder& tool, const ToolOutputs& outputs) {
  const auto& link = outputs.link;
  const auto& nmea = outputs.nmea;
  tool.expedition().set_link(nullptr);
  link->close();
  if (nmea) {
    tool.nmea()->set_transport(nullptr);
    nmea->close();
  }
}

}  // namespace quaymark::cli
