// Ctrl-C and SIGTERM for the commands that run until stopped: while a StopSignals lives, either
// signal raises a flag that the command polls; the handlers before it come back when it ends.
#pragma once

namespace quaymark::cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // A stop was asked for since this was made.
  static bool requested();
};

}  // namespace quaymark::cli
