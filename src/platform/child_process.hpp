// A program of ours started as a child process, spoken to over its standard input and output.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>

#include "platform/quiet_includes_end.hpp"

namespace quaymark {

// The child's standard input and output are pipes on the given io_context; its standard error is
// ours, so that its diagnostics reach the same place. The child inherits no other handle.
class ChildProcess {
 public:
  // Throws std::system_error when the program cannot be started.
  ChildProcess(boost::asio::io_context& ioc, const std::filesystem::path& program,
               const std::vector<std::string>& args);
  // Ends the child at once if it still runs, and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  boost::asio::writable_pipe& input();   // the child's standard input
  boost::asio::readable_pipe& output();  // the child's standard output

  int id() const;
  // Ends the child at once (SIGKILL, TerminateProcess); it cannot clean up.
  void kill();
  // Waits for the child's end; call it once the child has ended or is sure to end soon (its
  // output reached its end, or after kill).
  void wait();
  // How the child ended once wait() returned: "exit status 3", "signal 9".
  std::string end_text() const;
  bool ended_normally() const;  // exit status 0

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Ends the process with this id at once, as a crash or an outside kill would; false when there is
// no such process or it may not be ended.
bool terminate_process(int id);

// The CPU time (user and system) the process with this id has used so far; nullopt where the
// system does not say (it says on Linux) or when there is no such process.
std::optional<double> process_cpu_seconds(int id);

// The running program's own file, empty when the system does not say.
std::filesystem::path current_executable_path();

// For a program that speaks over its standard input and output: both carry bytes unchanged
// (Windows would translate line ends), and writing to a reader that is gone is an error to
// handle, not a signal that ends the program.
void prepare_binary_stdio();

// Reads what is there of the standard input, at most `size` bytes, waiting for at least one; 0 at its
// end, -1 on an error. Unbuffered: a thread may block here while others end the program.
long read_standard_input(char* data, std::size_t size);
// Writes all the bytes to the standard output, unbuffered; false when the reader is gone.
bool write_standard_output(const char* data, std::size_t size);

// Makes a write to a pipe whose reader is gone an error to handle rather than a signal that ends
// the whole process. Process-wide and idempotent; called before the first child starts.
void ignore_broken_pipe_signal();

}  // namespace quaymark
