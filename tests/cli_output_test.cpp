// The tool's output queue against a stream that stops taking bytes, as a pipe nobody reads does.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/cli_output.hpp"
#include "support/wait.hpp"

namespace quaymark::cli {
namespace {

using test::wait_until;

// A stream buffer that takes each write only when let through; closed, it holds the writer there.
class GatedBuffer : public std::streambuf {
 public:
  void let_through(std::size_t writes) {
    std::lock_guard lock(mutex_);
    allowed_ += writes;
    cv_.notify_all();
  }
  void open() { let_through(1'000'000); }
  // A writer is held at the gate.
  bool holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return ch;
    const char c = traits_type::to_char_type(ch);
    xsputn(&c, 1);
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::unique_lock lock(mutex_);
    holding_ = true;
    cv_.wait(lock, [&] { return allowed_ > 0; });
    holding_ = false;
    --allowed_;
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t allowed_ = 0;
  bool holding_ = false;
  std::string text_;
};

class ToolOutputTest : public ::testing::Test {
 protected:
  ~ToolOutputTest() override {
    // Whatever a test left held is written before the buffers go.
    out_buffer.open();
    err_buffer.open();
    if (output_) {
      EXPECT_TRUE(output_->finish(test::WAIT));
    }
  }
  const ToolOutput& start(OutputLimits limits = {}) {
    output_.emplace(out, err, limits);
    return *output_;
  }

  GatedBuffer out_buffer;
  GatedBuffer err_buffer;
  std::ostream out{&out_buffer};
  std::ostream err{&err_buffer};
  std::optional<ToolOutput> output_;
};

TEST_F(ToolOutputTest, AReaderThatStopsLosesTheLinesBeyondTheQueueAndIsToldHowMany) {
  err_buffer.open();
  const ToolOutput& output = start({4, 1 << 20});
  output.out_line("first");
  ASSERT_TRUE(wait_until([&] { return out_buffer.holding(); }));
  // The writer is stuck on "first": four lines fit in the queue, the next ones are dropped.
  output.out_line("a1");
  output.err_line("e1");
  output.out_line("a2");
  output.out_line("a3");
  output.out_line("x1");
  output.out_line("x2");
  output.err_line("x3");
  EXPECT_EQ(output.dropped(), 3u);
  EXPECT_FALSE(output.drain(std::chrono::milliseconds(20))) << "nothing can be written yet";

  // "first" and its line end go through; the writer takes the queue and is stuck again on "a1".
  out_buffer.let_through(2);
  ASSERT_TRUE(wait_until([&] { return out_buffer.holding() && out_buffer.text() == "first\n"; }));
  output.out_line("b1");  // room again: the count comes where the gap was, before this line
  out_buffer.open();

  ASSERT_TRUE(output.drain(test::WAIT));
  EXPECT_EQ(out_buffer.text(), "first\na1\na2\na3\n" + not_written_text(2) + "\nb1\n");
  // No later line on standard error: the count is written once the writer has caught up.
  EXPECT_EQ(err_buffer.text(), "e1\n" + not_written_text(1) + "\n");
  EXPECT_TRUE(output.finish());
}

TEST_F(ToolOutputTest, TheQueueIsBoundedInBytesToo) {
  const ToolOutput& output = start({1000, 10});
  output.out_line("first");
  ASSERT_TRUE(wait_until([&] { return out_buffer.holding(); }));
  output.out_line("12345678");
  output.out_line("abc");  // 11 bytes waiting would pass the bound
  output.out_line("z");
  EXPECT_EQ(output.dropped(), 1u);
  out_buffer.open();
  ASSERT_TRUE(output.drain(test::WAIT));
  EXPECT_EQ(out_buffer.text(), "first\n12345678\n" + not_written_text(1) + "\nz\n");
}

TEST_F(ToolOutputTest, AStuckWriterDoesNotHoldTheEnd) {
  err_buffer.open();
  const ToolOutput& output = start();
  output.out_line("never read");
  ASSERT_TRUE(wait_until([&] { return out_buffer.holding(); }));
  output.err_line("status");

  EXPECT_FALSE(output.finish(std::chrono::milliseconds(50)));
  output.out_line("after the end");  // taken no more

  out_buffer.open();
  EXPECT_TRUE(output.finish(test::WAIT)) << "the writer ends once its write returns";
  EXPECT_EQ(out_buffer.text(), "never read\n");
  EXPECT_EQ(err_buffer.text(), "status\n");
}

TEST_F(ToolOutputTest, WaitingLinesAreNeverDropped) {
  err_buffer.open();
  const ToolOutput& output = start({2, 1 << 20});
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) output.out_line_waiting(std::to_string(i));
  });
  ASSERT_TRUE(wait_until([&] { return out_buffer.holding(); }));
  out_buffer.open();
  producer.join();
  output.drain_fully();

  std::string expected;
  for (int i = 0; i < 50; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(out_buffer.text(), expected);
  EXPECT_EQ(output.dropped(), 0u);
}

TEST_F(ToolOutputTest, EveryMessageIsOneLineWithItsControlsShown) {
  out_buffer.open();
  err_buffer.open();
  const ToolOutput& output = start();
  const struct {
    const char* shows;
    std::string line;
    std::string written;
  } cases[] = {
      {"a screen clear and a forged line", "Race \x1b[2J\n[12:00:00.000] Forged\rback",
       "Race \\x1b[2J\\n[12:00:00.000] Forged\\rback"},
      {"a C1 control sequence introducer",
       "a\xC2\x9B"
       "31mred",
       "a\\x9b31mred"},
      {"a tab, DEL and a bell", "a\tb\x7F\x07", "a\\tb\\x7f\\x07"},
      {"bad UTF-8 next to good", "\xFF\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},
  };
  for (const auto& c : cases) {
    output.out_line(c.line);
    output.err_line(c.line);
  }
  ASSERT_TRUE(output.drain(test::WAIT));
  std::string expected;
  for (const auto& c : cases) expected += c.written + "\n";
  EXPECT_EQ(out_buffer.text(), expected);
  EXPECT_EQ(err_buffer.text(), expected);
}

}  // namespace
}  // namespace quaymark::cli
