#include "platform/child_process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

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
#include <unistd.h>

#include <csignal>
#endif

namespace quaymark {

namespace bp = boost::process::v2;
namespace asio = boost::asio;

struct ChildProcess::Impl {
  Impl(asio::io_context& ioc, const std::filesystem::path& program, const std::vector<std::string>& args)
      : input(ioc), output(ioc), process(start(ioc, program, args, input, output)) {
#ifndef _WIN32
    // Our ends of this child's pipes must not pass to the next child: a sibling holding them
    // keeps this child's input open after we are gone, and both live on, holding our stderr.
    for (const int fd : {input.native_handle(), output.native_handle()}) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
#endif
  }

  static bp::process start(asio::io_context& ioc, const std::filesystem::path& program,
                           const std::vector<std::string>& args, asio::writable_pipe& in,
                           asio::readable_pipe& out) {
    ignore_broken_pipe_signal();
    // stderr: ours (a null binding would inherit it as well, but say so plainly).
    return bp::process(ioc, program, args, bp::process_stdio{in, out, stderr});
  }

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
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(id) + "/stat").c_str(), "r");
  if (stat == nullptr) return std::nullopt;
  std::array<char, 1024> text{};
  const std::size_t got = std::fread(text.data(), 1, text.size() - 1, stat);
  std::fclose(stat);
  // After the command name in parentheses: the state, ten fields, then user and system time.
  const char* rest = got == 0 ? nullptr : std::strrchr(text.data(), ')');
  unsigned long user = 0;
  unsigned long system = 0;
  if (rest == nullptr ||
      std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) {
    return std::nullopt;
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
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
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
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
