// What each output says of itself, behind one interface, so that the window and the tool handle
// every output alike: its member of the settings file, its section of the Settings dialog (as
// data, which the window turns into widgets), its tool options and help, the transport its
// settings make on its sink, and its status for the bottom bar. No Qt: each output's folder stays
// plain C++.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "forwarding/mark_sink.hpp"
#include "outputs/output_status.hpp"

namespace quaymark {

// --- The Settings dialog's section ----------------------------------------------------------------

// The values of a section as its widgets hold them, by field key, each as text: an entry's text
// trimmed, a check box "true" or "false", a choice the key of the chosen item, a forget field
// "kept", "forgotten" or "" (nothing was kept).
using SettingsForm = std::map<std::string, std::string, std::less<>>;

struct SettingsChoice {
  std::string key;   // as the form and the file hold it ("udp")
  std::string text;  // as the dialog shows it ("UDP")
};

struct SettingsField {
  enum class Kind {
    check,   // a check box; `label` is its own text
    choice,  // a drop-down of `choices`
    entry,   // a line of text
    note,    // a small wrapped text, `label`, under the fields before it
    forget,  // what is kept (`kept_text` or `none_text`) and a button, `label`, that drops it on Save
  };
  // Where it goes: on a row of its own after its label; beside the field before it on that row;
  // or, with the `inline_row` fields next to it, on one row of short fields each after its label.
  enum class Place { row, beside, inline_row };

  std::string key;
  Kind kind = Kind::entry;
  Place place = Place::row;
  std::string label;   // "Port:"
  int width = 0;       // in pixels; 0 = as wide as the row lets it
  int max_length = 0;  // characters an entry takes; 0 = any
  std::string placeholder;
  std::vector<SettingsChoice> choices;
  // Enabled only while the choice `enabled_by` holds `enabled_value` (none: always).
  std::string enabled_by;
  std::string enabled_value;
  std::string kept_text;
  std::string none_text;
  std::string tooltip;
};

// A field of `kind` with its key and label; the rest as the defaults say.
inline SettingsField settings_field(std::string key, SettingsField::Kind kind, std::string label,
                                    SettingsField::Place place = SettingsField::Place::row, int width = 0) {
  SettingsField field;
  field.key = std::move(key);
  field.kind = kind;
  field.place = place;
  field.label = std::move(label);
  field.width = width;
  return field;
}

struct SettingsSection {
  std::string title;     // "NMEA 0183"
  std::string note;      // the lines under the title
  SettingsField enable;  // the check box that switches the output on
  std::vector<SettingsField> fields;
};

// A value the dialog refuses: the field it belongs to, the box's title and its text.
struct FieldError {
  std::string field;
  std::string title;
  std::string text;
};

// --- The window: the output at work -----------------------------------------------------------

// What a running output may ask of the face it runs in.
struct OutputHost {
  // Runs `work` later on the face's own thread; dropped once the face is gone. Any thread.
  std::function<void(std::function<void()>)> post;
  // A text for the status line (a problem or error tone reads as a failure). Any thread.
  std::function<void(const OutputStatus&)> say;
  // Changes the settings and saves them. The face's thread.
  std::function<void(const std::function<void(boost::json::object&)>&)> edit_settings;
  // status() has changed. The face's thread.
  std::function<void()> status_changed;
  // Lines the output exchanged with its peer, for the console. Any thread.
  std::function<void(const std::string&)> sent;
  std::function<void(const std::string&)> received;
};

class OutputRunner {
 public:
  virtual ~OutputRunner() = default;
  // The forwarder's output: the same for the runner's life, whatever its settings.
  virtual std::shared_ptr<MarkSink> sink() const = 0;
  // Applies the output's member of `config`. True when it made a transport that has not had the
  // course yet (the face pushes it when a race is loaded).
  virtual bool apply(const boost::json::object& config) = 0;
  // What the bottom bar shows of it; an empty text shows nothing (the output is off).
  virtual OutputStatus status() const = 0;
  // Whether the forwarder's heartbeat is wanted while it is on as now.
  virtual bool wants_heartbeat() const { return false; }
  // Takes the transport from the sink and closes it. Idempotent.
  virtual void close() = 0;
};

// --- The tool: the output from its command line ---------------------------------------------------

struct ToolOption {
  std::string name;     // "--nmea"
  bool target = false;  // each use opens one more output of the kind; the others go once
};

// An output's options as given: the values of its target option in order, the others by name.
struct ToolChoices {
  std::vector<std::string> targets;
  std::vector<std::pair<std::string, std::string>> options;
};

// What the tool gives each of its outputs.
struct ToolHost {
  std::function<void(const std::string&)> status;  // a status line, as the forwarder's are
  std::function<void(const std::string&)> print;   // a line of standard output; the tool stamps it
};

class ToolRun {
 public:
  virtual ~ToolRun() = default;
  virtual std::shared_ptr<MarkSink> sink() const = 0;
  // Opens the transport once the race is in; the line that says why it could not.
  virtual std::optional<std::string> open() = 0;
  // Waits until its host name has resolved or failed, at most `limit`; true when known.
  virtual bool wait_ready(std::chrono::milliseconds) const { return true; }
  // Waits at most `limit` for what it still writes; the line that says what was left, if any.
  virtual std::optional<std::string> finish(std::chrono::milliseconds) { return std::nullopt; }
  virtual void close() = 0;
};

// --- One kind of output -------------------------------------------------------------------------

class OutputKind {
 public:
  virtual ~OutputKind() = default;

  // Its member's name in the settings file ("udp", "nmea" below "outputs"), by which the faces
  // name it too.
  virtual std::string_view name() const = 0;

  // The settings dialog's section and its values: read from `config` (defaults for what is
  // missing or of the wrong kind), checked one field at a time (the first refused, named), and
  // stored into `config` in the file's layout, members already there keeping their places.
  virtual const SettingsSection& section() const = 0;
  virtual SettingsForm form(const boost::json::object& config) const = 0;
  virtual std::optional<FieldError> check(const SettingsForm& form) const = 0;
  virtual void store(const SettingsForm& form, boost::json::object& config) const = 0;
  // Whether its member holds something only this computer's account should read.
  virtual bool holds_secret(const boost::json::object&) const { return false; }

  virtual std::unique_ptr<OutputRunner> runner(OutputHost host) const = 0;

  // The tool's options of the output, and their lines of the help.
  virtual std::vector<ToolOption> tool_options() const { return {}; }
  virtual std::string_view tool_help() const { return {}; }
  // Checks one option's value; may put it in its usual form (which repeats are compared in).
  // The usage error's text, or nothing.
  virtual std::optional<std::string> read_tool_option(std::string_view, std::string&) const {
    return std::nullopt;
  }
  // Checks the options together, after the command line was read.
  virtual std::optional<std::string> check_tool_choices(const ToolChoices&) const { return std::nullopt; }
  // One output per target: its sink made now, its transport opened by ToolRun::open.
  virtual std::vector<std::unique_ptr<ToolRun>> tool_runs(const ToolChoices&, const ToolHost&) const {
    return {};
  }
};

// Every output, in the order the window shows them and the tool hands them to the forwarder: the
// one list that adding an output adds a line to (output_list.cpp).
std::vector<std::unique_ptr<const OutputKind>> output_kinds();

// Whether any output's member of `config` holds a secret.
bool settings_hold_secret(const std::vector<std::unique_ptr<const OutputKind>>& kinds,
                          const boost::json::object& config);

}  // namespace quaymark
