// The tool's help: the usage of every command, each command's own help and the version line.
#include <algorithm>
#include <array>
#include <string_view>

#include "cli/cli_common.hpp"
#include "cli/commands.hpp"
#include "tractrac/feed/feed_transport.hpp"
#include "version.hpp"

namespace quaymark::cli {

namespace {

struct CommandHelp {
  std::string_view name;
  std::string_view usage;    // the command's line of the usage text, after "quaymark-cli "
  std::string_view summary;  // one line for the list of commands
  std::string_view text;     // what it does and its own options
  bool outputs = false;      // takes the options of the outputs beside Expedition
  std::string_view exits;    // its exit statuses
};

// Every line within 100 characters; the usage lines are the same in the usage text and in each help.
constexpr std::array<CommandHelp, 7> COMMANDS = {{
    {"inspect", "inspect LINK [--class CLASS_ID]", "print the race as one JSON object",
     "Loads the race and prints it on standard output as one JSON object: its name, classes, marks\n"
     "with their positions, course and live-feed servers. Status messages go to standard error.\n"
     "\n"
     "options:\n"
     "  LINK              a TracTrac viewer link or race-document link, or a race document file\n"
     "  --class CLASS_ID  the class whose course is shown: one of the race's class ids\n"
     "                    (without it, the race's default class)\n",
     false,
     "  0  the race was printed\n"
     "  1  the race could not be loaded, or CLASS_ID is not one of its classes\n"
     "  2  the command line was wrong\n"},
    {"push",
     "push LINK --host HOST --tx-port PORT [--rx-port PORT] [--class CLASS_ID] [--nmea ...] [--signalk URL] "
     "[--ais ...]",
     "send the race's course to Expedition once",
     "Loads the race and sends its course to Expedition once, over UDP, as the course \"TT\" with\n"
     "one mark sentence per course mark. Every sentence sent or received is printed on standard\n"
     "output; status messages go to standard error.\n"
     "\n"
     "options:\n"
     "  LINK              a TracTrac viewer link or race-document link, or a race document file\n"
     "  --host HOST       the host name or address of the computer running Expedition (required)\n"
     "  --tx-port PORT    the UDP port Expedition listens on, 1 to 65535 (required)\n"
     "  --rx-port PORT    the local UDP port that receives Expedition's replies (without it, or\n"
     "                    0, replies are not received)\n"
     "  --class CLASS_ID  the class whose course is sent: one of the race's class ids\n"
     "                    (without it, the race's default class)\n",
     true,
     "  0  the course was sent (a send that failed is said on standard error)\n"
     "  1  the race could not be loaded, CLASS_ID is not one of its classes, or the link to\n"
     "     Expedition, the NMEA or the AIS output could not be opened, or the Signal K writes\n"
     "     were not all done within 60 s\n"
     "  2  the command line was wrong\n"},
    {"run",
     "run LINK --host HOST --tx-port PORT [--rx-port PORT] [--class CLASS_ID] [--nmea ...] [--signalk URL] "
     "[--ais ...]",
     "forward the race to Expedition live, until Ctrl-C",
     "Loads the race, sends its course to Expedition, then follows the race's live feed: a mark that\n"
     "moves is sent again, a changed course is sent as \"TTChange1\", \"TTChange2\", ..., and a\n"
     "heartbeat goes out every 5 s. Every sentence sent or received is printed on standard output;\n"
     "status messages go to standard error, each with the time of day.\n"
     "It runs until Ctrl-C (or SIGTERM) stops it: the feed is closed and the tool exits.\n"
     "\n"
     "options:\n"
     "  LINK              a TracTrac viewer link or race-document link, or a race document file\n"
     "  --host HOST       the host name or address of the computer running Expedition (required)\n"
     "  --tx-port PORT    the UDP port Expedition listens on, 1 to 65535 (required)\n"
     "  --rx-port PORT    the local UDP port that receives Expedition's replies (without it, or\n"
     "                    0, replies are not received)\n"
     "  --class CLASS_ID  the class whose course is forwarded: one of the race's class ids\n"
     "                    (without it, the race's default class)\n",
     true,
     "  0  stopped by Ctrl-C or SIGTERM after the race was loaded\n"
     "  1  the race could not be loaded (or the stop came first), CLASS_ID is not one of its\n"
     "     classes, or the link to Expedition, the NMEA or the AIS output could not be opened\n"
     "  2  the command line was wrong\n"},
    {"record", "record LINK [--class CLASS_ID] -o FILE",
     "record a race's live feed into a file, until Ctrl-C",
     "Loads the race and stores its document and every live-feed message, with the time it came,\n"
     "in FILE (compressed; the file format is described in src/offline/recording.hpp), until Ctrl-C\n"
     "(or SIGTERM). Course changes the race document makes meanwhile are stored too. Nothing is\n"
     "sent to Expedition. Status messages go to standard error, each with the time of day.\n"
     "\n"
     "options:\n"
     "  LINK              a TracTrac viewer link or race-document link of a live race\n"
     "  --class CLASS_ID  one of the race's class ids (without it, the race's default class)\n"
     "  -o FILE           the recording to write (required); a file already there is replaced\n",
     false,
     "  0  stopped by Ctrl-C or SIGTERM, and the recording was written whole\n"
     "  1  the race could not be loaded, is archived, or the recording could not be written\n"
     "  2  the command line was wrong\n"},
    {"replay",
     "replay FILE --host HOST --tx-port PORT [--speed N] [--from MM:SS] [--nmea ...] [--signalk URL] "
     "[--ais ...]",
     "play a recording through the forwarder, as the live race",
     "Plays a recording of record through the same forwarding as run: the course is sent, each\n"
     "recorded move and course change follows at N times the speed it came, and the heartbeat and\n"
     "every other timer run N times faster, so an Expedition set-up can be rehearsed at the dock.\n"
     "It ends when the recording is played out, or at Ctrl-C. Output as for run.\n"
     "\n"
     "options:\n"
     "  FILE              a recording made by record\n"
     "  --host HOST       the host name or address of the computer running Expedition (required)\n"
     "  --tx-port PORT    the UDP port Expedition listens on, 1 to 65535 (required)\n"
     "  --rx-port PORT    the local UDP port that receives Expedition's replies\n"
     "  --class CLASS_ID  the class whose course is forwarded\n"
     "  --speed N         N times real speed, 0.1 to 1000 (default 1)\n"
     "  --from MM:SS      start at this time of the recording; what came before comes at once\n",
     true,
     "  0  played out, or stopped by Ctrl-C or SIGTERM\n"
     "  1  FILE is no recording, is damaged or cut short, or the link to Expedition, the NMEA or\n"
     "     the AIS output could not be opened\n"
     "  2  the command line was wrong\n"},
    {"gpx", "gpx LINK [--class CLASS_ID] -o FILE", "write the race's marks as a GPX file",
     "Loads the race and writes its marks that have a position to FILE as GPX 1.1 waypoints, as the\n"
     "window's GPX export does. A file already there is replaced whole, or left as it was when the\n"
     "write fails. Status messages go to standard error.\n"
     "\n"
     "options:\n"
     "  LINK              a TracTrac viewer link or race-document link, or a race document file\n"
     "  --class CLASS_ID  one of the race's class ids (without it, the race's default class)\n"
     "  -o FILE           the GPX file to write (required)\n",
     false,
     "  0  the file was written\n"
     "  1  the race could not be loaded, CLASS_ID is not one of its classes, no mark has a\n"
     "     position, or the file could not be written\n"
     "  2  the command line was wrong\n"},
    {"decode", "decode FILE", "print the records of one live-feed frame as JSON lines",
     "Reads one binary frame of the live feed from FILE ('-' reads standard input) and prints one\n"
     "JSON line per position or end-of-history record on standard output, in the frame's order.\n"
     "Decoding stops at the first record it does not know or that is cut short.\n"
     "\n"
     "options:\n"
     "  FILE  the frame to decode, or '-' for standard input\n",
     false,
     "  0  the frame was decoded (an empty file prints nothing)\n"
     "  1  FILE could not be read, it does not start with a feed record, or standard output\n"
     "     could not be written\n"
     "  2  the command line was wrong\n"},
}};

const CommandHelp* find_command(std::string_view name) {
  const auto* found =
      std::find_if(COMMANDS.begin(), COMMANDS.end(), [&](const CommandHelp& c) { return c.name == name; });
  return found == COMMANDS.end() ? nullptr : found;
}

}  // namespace

std::string usage_text() {
  std::string text =
      "QUAYMARK Lite headless tool\n"
      "\n"
      "usage:\n";
  for (const CommandHelp& command : COMMANDS)
    text.append("  quaymark-cli ").append(command.usage).append("\n");
  text += "  quaymark-cli --version\n\ncommands:\n";
  for (const CommandHelp& command : COMMANDS) {
    text.append("  ").append(command.name).append(10 - command.name.size(), ' ');
    text.append(command.summary).append("\n");
  }
  text +=
      "\n"
      "LINK is a TracTrac viewer link or race-document link, or a race document saved as a file;\n"
      "FILE is the file to write, the recording to replay, or the feed frame to decode ('-' reads\n"
      "standard input).\n"
      "'quaymark-cli COMMAND --help' tells more about a command.\n";
  return text;
}

std::string command_help_text(std::string_view command) {
  const CommandHelp* help = find_command(command);
  if (help == nullptr) return usage_text();
  std::string text = "usage: quaymark-cli ";
  text.append(help->usage).append("\n\n").append(help->text);
  // The options of the outputs beside Expedition, the same for every command that forwards.
  if (help->outputs) text.append(output_options_help());
  text.append("\nexit status:\n").append(help->exits);
  return text;
}

// One line: the version, and the live feed's transport this build chose.
std::string version_text() {
  return std::string("quaymark-cli ") + APP_VERSION + " (" + feed_transport_text(built_feed_transport()) +
         ")";
}

bool asks_for_help(const Args& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

int print_help(const ToolOutput& output, std::string_view command) {
  output.out_text(command_help_text(command));
  return EXIT_LOADED;
}

}  // namespace quaymark::cli
