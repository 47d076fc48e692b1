// The tool's standard output and error: one line per message, written by a thread of its own from a
// bounded queue, so a reader that stops reading never holds up forwarding, the heartbeat or a stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace quaymark::cli {

// How many lines, and how many bytes of them, may wait for the writer.
struct OutputLimits {
  std::size_t lines = 1000;
  std::size_t bytes = 4 * 1024 * 1024;
};

// The line written in place of lines that were dropped because the queue was full.
std::string not_written_text(std::uint64_t count);

// A handle on the writer "ToolOutput"; copies share it (callbacks of other threads keep one).
// Every line is made fit for a terminal (controls from outside escaped, so one message is one line).
// The writer takes no more lines once the last handle is gone or `finish` was called.
class ToolOutput {
 public:
  // How long the end of a command waits for lines still queued.
  static constexpr std::chrono::milliseconds GRACE{500};

  explicit ToolOutput(std::ostream& out = std::cout, std::ostream& err = std::cerr, OutputLimits limits = {});

  // Queues one line; when the queue is full the line is dropped and counted. Any thread.
  void out_line(std::string_view line) const;
  void err_line(std::string_view line) const;
  // The program's own text of several lines: each line as out_line or err_line.
  void out_text(std::string_view text) const;
  void err_text(std::string_view text) const;
  // Waits for room instead of dropping: for output that is the command's whole work (`decode`).
  void out_line_waiting(std::string_view line) const;

  // Waits until every line queued so far (and the count of dropped ones) is written, at most
  // `timeout`; true when it is.
  bool drain(std::chrono::milliseconds timeout = GRACE) const;
  // The same without a time-out: for a command whose output is its work, to a reader that may be slow.
  void drain_fully() const;
  // Takes no more lines and waits at most `timeout` for the writer to write the rest and end; true
  // when it ended. When false the writer is stuck in a write: the process must not wait for it.
  bool finish(std::chrono::milliseconds timeout = GRACE) const;

  // Lines dropped so far because the queue was full.
  std::uint64_t dropped() const;
  // False once a write to standard output has failed.
  bool out_ok() const;

  struct State;

 private:
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

}  // namespace quaymark::cli
