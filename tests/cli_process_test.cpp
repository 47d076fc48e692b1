// The built quaymark-cli as a child process whose standard output is a pipe nobody reads: it keeps
// forwarding and ends on a signal. Linux only (fork, pipes, signals).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "forwarder_test_support.hpp"
#include "support/frame_builder.hpp"

namespace quaymark {
namespace {

namespace fs = std::filesystem;
using test::wait_until;
using Clock = std::chrono::steady_clock;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint16_t free_port() {
  test::UdpListener probe;  // the port is free again once the probe is gone
  return probe.port();
}

// The tool started with `args`, its standard output the write end of a pipe the test holds but
// never reads, its standard error a file.
class BlockedChild {
 public:
  BlockedChild(const std::vector<std::string>& args, const fs::path& err_file) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    out_ = fds[0];
    // Everything the child needs is made before the fork: after it, only calls that are safe there.
    std::vector<std::string> words = {QM_CLI_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string err_path = err_file.string();
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || dup2(fds[1], STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
      close_range(3, ~0U, 0);  // the test's own sockets stay with the test
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
  }
  ~BlockedChild() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  BlockedChild(const BlockedChild&) = delete;
  BlockedChild& operator=(const BlockedChild&) = delete;

  bool started() const { return pid_ > 0; }
  // Bytes written to standard output that wait in the pipe.
  int waiting() const {
    int bytes = -1;
    return ioctl(out_, FIONREAD, &bytes) == 0 ? bytes : -1;
  }
  int pipe_size() const { return fcntl(out_, F_GETPIPE_SZ); }
  // What the kernel says the child's output writer waits in ("" when it does not say).
  std::string writer_wait() const {
    const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
      if (read_text(task.path() / "comm").rfind("ToolOutput", 0) == 0)
        return read_text(task.path() / "wchan");
    }
    return "";
  }
  void signal(int number) const { kill(pid_, number); }
  // Waits up to `timeout` for the child to end; its wait status, or nothing while it runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
};

// One datagram of 60 lines from Expedition; the tool prints each line it receives.
std::string chatter(int round) {
  std::string datagram;
  for (int i = 0; i < 60; ++i)
    datagram += "#ACK,round " + std::to_string(round) + " line " + std::to_string(i) +
                " ........................\r\n";
  return datagram;
}

class ToolProcess : public ::testing::TestWithParam<int> {
 protected:
  ToolProcess() { fs::create_directories(dir); }
  ~ToolProcess() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  test::TestHttpServer server;
  test::WsTestServer feed;
  test::UdpListener expedition;
  const fs::path dir =
      fs::temp_directory_path() / ("qm_cli_process_" + std::to_string(std::random_device()()));
};

TEST_P(ToolProcess, RunKeepsForwardingWithItsOutputUnreadAndEndsOnTheSignal) {
  const int signal_number = GetParam();
  boost::json::object document = test::race_fixture();
  document["dataservers"] = boost::json::array{boost::json::value(feed.url("/feed"))};
  server.route("/race.json", test::ok_body(boost::json::serialize(document)));
  const std::uint16_t rx = free_port();
  const fs::path err_file = dir / "stderr.txt";
  BlockedChild child({"run", server.url("/race.json"), "--host", "127.0.0.1", "--tx-port",
                      std::to_string(expedition.port()), "--rx-port", std::to_string(rx)},
                     err_file);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(expedition.wait_for_bytes(test::course_line("TT"))) << read_text(err_file);
  ASSERT_TRUE(wait_until([&] {
    auto conns = feed.connections();
    return !conns.empty() && conns.back().texts.size() >= 10;
  })) << "the feed was never subscribed";

  // Expedition talks faster than anyone reads: the pipe fills, then the tool's queue. Blocked is
  // the writer waiting in a pipe write, or (where the kernel does not say) the pipe more than half
  // full and taking nothing more for a while.
  int round = 0;
  int last_waiting = -1;
  auto unchanged_since = Clock::now();
  const bool blocked = wait_until([&] {
    for (int i = 0; i < 2; ++i) expedition.send_to(rx, chatter(round++));
    if (child.writer_wait().find("pipe_write") != std::string::npos) return true;
    const int waiting = child.waiting();
    if (waiting != last_waiting) {
      last_waiting = waiting;
      unchanged_since = Clock::now();
      return false;
    }
    return waiting > child.pipe_size() / 2 && Clock::now() - unchanged_since > std::chrono::seconds(1);
  });
  ASSERT_TRUE(blocked) << "standard output never blocked: " << child.waiting() << " bytes in the pipe";
  const int stuck_at = child.waiting();
  for (int i = 0; i < 40; ++i) expedition.send_to(rx, chatter(round++));

  // Forwarding goes on: marks that move, one after the other, and heartbeat after heartbeat reach
  // Expedition (a thread held by its printing would send one and no more).
  expedition.clear();
  feed.send_binary(test::FrameBuilder().end_stored_data(26).mark(test::WINDWARD, 60.3, 5.3, 1000).take());
  EXPECT_TRUE(expedition.wait_for_bytes(test::mark_line(1, "TT Windward", 60.3, 5.3)));
  feed.send_binary(test::FrameBuilder().mark(test::OFFSET, 60.26, 5.06, 2000).take());
  EXPECT_TRUE(expedition.wait_for_bytes(test::mark_line(0, "TT Offset", 60.26, 5.06)));
  const auto heartbeats = [&] {
    const auto sent = test::sentences(expedition);
    return std::count(sent.begin(), sent.end(), test::HEARTBEAT);
  };
  EXPECT_TRUE(wait_until([&] { return heartbeats() >= 2; }, std::chrono::seconds(15)));
  EXPECT_EQ(child.waiting(), stuck_at) << "standard output stayed blocked";
  std::printf("[ figures  ] blocked with %d bytes in a pipe of %d; writer waits in '%s'\n", stuck_at,
              child.pipe_size(), child.writer_wait().c_str());

  const auto signalled = Clock::now();
  child.signal(signal_number);
  const std::optional<int> status = child.wait_for_exit(std::chrono::seconds(10));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
  ASSERT_TRUE(status.has_value()) << "the tool did not end within 10 s of " << strsignal(signal_number);
  std::printf("[ figures  ] %s to exit with standard output blocked: %.1f ms\n", strsignal(signal_number),
              ms);
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(read_text(err_file).find("Fetching race data"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolProcess, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(param.param == SIGINT ? "Interrupt" : "Terminate");
                         });

}  // namespace
}  // namespace quaymark
