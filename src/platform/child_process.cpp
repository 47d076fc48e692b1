#include "platform/child_process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

// Boost.Process v2 with std::filesystem, its sources compiled here, in this file alone (its
// header-only mode does not compile in Boost 1.81).
#define BOOST_PROCESS_USE_STD_FS 1
#define BOOST_PROCESS_V2_SEPARATE_COMPILATION 1
#include "platform/quiet_includes_begin.hpp"

// Boost 1.81 uses boost::optional and an unqualified remove_pointer in these headers without
// declaring them when std::filesystem is chosen.
#include <boost/optional.hpp>
#include <type_traits>
namespace boost::process::v2 {
using std::remove_pointer;
}
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/src.hpp>
#include <boost/process/v2/stdio.hpp>

// The block stays open to the end of the file: the launcher's inlined Asio code trips the same
// analysis in the functions below.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#endif

namespace quaymark {

namespace bp = boost::process::v2;
namespace asio = boost::asio;

struct ChildProcess::Impl {
  Impl(asio::io_context& ioc, const std::filesystem::path& program, const std::vector<std::string>& args)
      : input(ioc), output(ioc), process(start(ioc, program, args, input, output)) {}

#ifdef _WIN32
  static bp::process start(asio::io_context& ioc, const std::filesystem::path& program,
                           const std::vector<std::string>& args, asio::writable_pipe& in,
                           asio::readable_pipe& out) {
    // stderr: ours (a null binding would inherit it as well, but say so plainly).
    return bp::process(ioc, program, args, bp::process_stdio{in, out, stderr});
  }
#else
  // posix_spawn, not Boost's fork launcher: that one runs Asio's fork hooks in the child, which
  // allocate, and a child forked while another thread held the allocator's lock (a sanitizer's
  // allocator has no fork handler) then hangs for ever before its exec, holding our stderr.
  // glibc's posix_spawn runs nothing of ours between the clone and the exec.
  static bp::process start(asio::io_context& ioc, const std::filesystem::path& program,
                           const std::vector<std::string>& args, asio::writable_pipe& in,
                           asio::readable_pipe& out) {
    ignore_broken_pipe_signal();
    // Every end is close-on-exec from the start: a sibling started meanwhile on another thread
    // must not hold this child's input open after we are gone.
    Pipe to_child;
    Pipe from_child;
    SpawnActions actions;
    // The child's input and output; its stderr is ours; no other handle of ours passes to it.
    actions.dup2(to_child.read_end, STDIN_FILENO);
    actions.dup2(from_child.write_end, STDOUT_FILENO);
    actions.close_from(STDERR_FILENO + 1);

    const std::string file = program.string();
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(file);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    ::pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, file.c_str(), &actions.actions, nullptr, argv.data(), environ);
    if (failed != 0) throw std::system_error(failed, std::system_category(), "posix_spawn");
    in.assign(to_child.take_write_end());
    out.assign(from_child.take_read_end());
    return bp::process(ioc.get_executor(), pid);
  }

  // A pipe whose two ends are closed unless taken.
  struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe2");
      read_end = ends[0];
      write_end = ends[1];
    }
    ~Pipe() {
      for (const int fd : {read_end, write_end})
        if (fd >= 0) ::close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int take_read_end() { return std::exchange(read_end, -1); }
    int take_write_end() { return std::exchange(write_end, -1); }
  };

  struct SpawnActions {
    ::posix_spawn_file_actions_t actions{};
    SpawnActions() {
      if (const int failed = ::posix_spawn_file_actions_init(&actions); failed != 0)
        throw std::system_error(failed, std::system_category(), "posix_spawn_file_actions_init");
    }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    void dup2(int from, int to) { check(::posix_spawn_file_actions_adddup2(&actions, from, to)); }
    void close_from(int first) { check(::posix_spawn_file_actions_addclosefrom_np(&actions, first)); }
    static void check(int failed) {
      if (failed != 0) throw std::system_error(failed, std::system_category(), "posix_spawn_file_actions");
    }
  };
#endif

  asio::writable_pipe input;
  asio::readable_pipe output;
  bp::process process;
  bool waited = false;
  int exit_code = 0;
  bp::native_exit_code_type native_code{};
};

ChildProcess::ChildProcess(asio::io_context& ioc, const std::filesystem::path& program,
                           const std::vector<std::string>& args)
    : impl_(std::make_unique<Impl>(ioc, program, args)) {}

ChildProcess::~ChildProcess() {
  if (!impl_->waited) {
    kill();
    wait();
  }
}

asio::writable_pipe& ChildProcess::input() {
  return impl_->input;
}

asio::readable_pipe& ChildProcess::output() {
  return impl_->output;
}

int ChildProcess::id() const {
  return static_cast<int>(impl_->process.id());
}

void ChildProcess::kill() {
  if (impl_->waited) return;
  boost::system::error_code ignored;
  // Fails only when the child has ended already, which is what was wanted.
  impl_->process.terminate(ignored);
}

void ChildProcess::wait() {
  if (impl_->waited) return;
  boost::system::error_code ec;
  impl_->process.wait(ec);
  impl_->waited = true;
  impl_->native_code = impl_->process.native_exit_code();
  impl_->exit_code = impl_->process.exit_code();
}

std::string ChildProcess::end_text() const {
  if (!impl_->waited) return "still running";
#ifndef _WIN32
  const int code = impl_->native_code;
  if (WIFSIGNALED(code)) return "signal " + std::to_string(WTERMSIG(code));
  if (WIFEXITED(code)) return "exit status " + std::to_string(WEXITSTATUS(code));
#endif
  return "exit status " + std::to_string(impl_->exit_code);
}

bool ChildProcess::ended_normally() const {
#ifndef _WIN32
  return impl_->waited && WIFEXITED(impl_->native_code) && WEXITSTATUS(impl_->native_code) == 0;
#else
  return impl_->waited && impl_->exit_code == 0;
#endif
}

bool terminate_process(int id) {
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return false;
  const bool ended = TerminateProcess(process, 1) != 0;
  CloseHandle(process);
  return ended;
#else
  return id > 0 && ::kill(id, SIGKILL) == 0;
#endif
}

std::optional<double> process_cpu_seconds(int id) {
#ifdef __linux__
  if (id <= 0) return std::nullopt;
  // The process's CPU-time clock: user and system time of all its threads, to the nanosecond.
  ::clockid_t clock{};
  if (::clock_getcpuclockid(static_cast<::pid_t>(id), &clock) != 0) return std::nullopt;
  ::timespec used{};
  if (::clock_gettime(clock, &used) != 0) return std::nullopt;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
#else
  (void)id;
  return std::nullopt;
#endif
}

std::filesystem::path current_executable_path() {
  std::error_code ec;
#ifdef _WIN32
  std::array<wchar_t, 32768> buffer{};
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  return std::filesystem::path(std::wstring(buffer.data(), length));
#elif defined(__linux__)
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
#else
  return {};
#endif
}

void prepare_binary_stdio() {
#ifdef _WIN32
  // O_BINARY rather than its reserved twin _O_BINARY: the same flag.
  _setmode(_fileno(stdin), O_BINARY);
  _setmode(_fileno(stdout), O_BINARY);
#endif
  ignore_broken_pipe_signal();
}

long read_standard_input(char* data, std::size_t size) {
#ifdef _WIN32
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), data,
                static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &got, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<long>(got);
#else
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, data, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
#endif
}

bool write_standard_output(const char* data, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    DWORD wrote = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data,
                   static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &wrote, nullptr)) {
      return false;
    }
#else
    const ssize_t wrote = ::write(STDOUT_FILENO, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
#endif
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

void ignore_broken_pipe_signal() {
#ifndef _WIN32
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
#endif
}

}  // namespace quaymark

#include "platform/quiet_includes_end.hpp"
