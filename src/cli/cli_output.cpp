#include "cli/cli_output.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/threads.hpp"
#include "text/outside.hpp"

namespace quaymark::cli {

namespace {

enum Stream : std::size_t { OUT = 0, ERR = 1 };

struct Entry {
  Stream stream;
  std::string text;
};

}  // namespace

std::string not_written_text(std::uint64_t count) {
  return "\u2026 " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " not written: the output was not being read fast enough.";
}

struct ToolOutput::State {
  State(std::ostream& out, std::ostream& err, OutputLimits limits_) : streams{&out, &err}, limits(limits_) {}

  std::array<std::ostream*, 2> streams;
  const OutputLimits limits;

  std::mutex mutex;
  std::condition_variable work_cv;  // lines, drops to report or the close: for the writer
  std::condition_variable room_cv;  // room in the queue: for waiting callers
  std::condition_variable done_cv;  // a batch written or the writer ended: for drain
  std::deque<Entry> queue;
  std::size_t queued_bytes = 0;
  std::uint64_t accepted = 0;  // entries ever queued
  std::uint64_t written = 0;   // of those, entries written
  // Lines dropped since the last report, per stream; they come after everything queued for it.
  std::array<std::uint64_t, 2> unreported{0, 0};
  std::uint64_t dropped_total = 0;
  bool reporting = false;   // the writer is writing the count of dropped lines
  bool out_failed = false;  // a write to standard output failed
  bool closed = false;
  BackgroundThread writer;

  bool has_room(std::size_t bytes) const {
    return queue.empty() || (queue.size() < limits.lines && queued_bytes + bytes <= limits.bytes);
  }
  bool has_unreported() const { return unreported[OUT] != 0 || unreported[ERR] != 0; }
  // Everything up to entry `target`, and the count of lines dropped, is written.
  bool all_written(std::uint64_t target) const {
    return written >= target && !has_unreported() && !reporting;
  }

  // Under the lock.
  void enqueue(Stream stream, std::string text) {
    if (unreported[stream] != 0) {
      // The gap is shown where it happened, ahead of the line that follows it.
      queue.push_back({stream, not_written_text(unreported[stream])});
      ++accepted;
      unreported[stream] = 0;
    }
    queued_bytes += text.size();
    queue.push_back({stream, std::move(text)});
    ++accepted;
    work_cv.notify_one();
  }

  void push(Stream stream, std::string_view line) {
    std::string text = text::terminal_line(line);
    std::lock_guard lock(mutex);
    if (closed) return;
    if (!has_room(text.size())) {
      ++unreported[stream];
      ++dropped_total;
      return;
    }
    enqueue(stream, std::move(text));
  }

  void push_lines(Stream stream, std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      push(stream, text.substr(0, end));
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  }

  void push_waiting(Stream stream, std::string_view line) {
    std::string text = text::terminal_line(line);
    std::unique_lock lock(mutex);
    room_cv.wait(lock, [&] { return closed || has_room(text.size()); });
    if (!closed) enqueue(stream, std::move(text));
  }

  // Writes in order; a stream is flushed before the other one is written, so that a terminal that
  // shows both still shows them in the order they were printed.
  void write(const std::deque<Entry>& batch) {
    std::ostream* last = nullptr;
    for (const Entry& entry : batch) {
      std::ostream* stream = streams[entry.stream];
      if (last != nullptr && last != stream) last->flush();
      last = stream;
      stream->write(entry.text.data(), static_cast<std::streamsize>(entry.text.size()));
      stream->put('\n');
    }
    if (last != nullptr) last->flush();
  }

  void run() {
    std::deque<Entry> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        work_cv.wait(lock, [&] { return closed || !queue.empty() || has_unreported(); });
        if (!queue.empty()) {
          batch.swap(queue);
          queued_bytes = 0;
          room_cv.notify_all();
        } else if (has_unreported()) {
          // Caught up: the count of what was lost since the last line of each stream.
          for (const Stream stream : {OUT, ERR}) {
            if (unreported[stream] != 0) batch.push_back({stream, not_written_text(unreported[stream])});
            unreported[stream] = 0;
          }
          reporting = true;
        } else {
          return;  // closed, and everything written
        }
      }
      const std::size_t from_queue = reporting ? 0 : batch.size();
      write(batch);
      batch.clear();
      const bool out_bad = !*streams[OUT];
      std::lock_guard lock(mutex);
      out_failed = out_failed || out_bad;
      written += from_queue;
      reporting = false;
      done_cv.notify_all();
    }
  }
};

// The writer ends once the last handle is gone; it writes what is queued before it does.
struct ToolOutput::Owner {
  std::shared_ptr<State> state;
  ~Owner() {
    std::lock_guard lock(state->mutex);
    state->closed = true;
    state->work_cv.notify_all();
    state->room_cv.notify_all();
  }
};

ToolOutput::ToolOutput(std::ostream& out, std::ostream& err, OutputLimits limits)
    : owner_(std::make_shared<Owner>()) {
  auto state = std::make_shared<State>(out, err, limits);
  owner_->state = state;
  // The thread keeps the state alive: a write that never returns holds only the writer.
  BackgroundThread writer = BackgroundThread::start("ToolOutput", [state] { state->run(); });
  std::lock_guard lock(state->mutex);
  state->writer = std::move(writer);
}

void ToolOutput::out_line(std::string_view line) const {
  owner_->state->push(OUT, line);
}

void ToolOutput::err_line(std::string_view line) const {
  owner_->state->push(ERR, line);
}

void ToolOutput::out_text(std::string_view text) const {
  owner_->state->push_lines(OUT, text);
}

void ToolOutput::err_text(std::string_view text) const {
  owner_->state->push_lines(ERR, text);
}

void ToolOutput::out_line_waiting(std::string_view line) const {
  owner_->state->push_waiting(OUT, line);
}

bool ToolOutput::drain(std::chrono::milliseconds timeout) const {
  State& state = *owner_->state;
  std::unique_lock lock(state.mutex);
  const std::uint64_t target = state.accepted;
  return state.done_cv.wait_for(lock, timeout, [&] { return state.all_written(target); });
}

void ToolOutput::drain_fully() const {
  State& state = *owner_->state;
  std::unique_lock lock(state.mutex);
  const std::uint64_t target = state.accepted;
  state.done_cv.wait(lock, [&] { return state.all_written(target); });
}

bool ToolOutput::out_ok() const {
  State& state = *owner_->state;
  std::lock_guard lock(state.mutex);
  return !state.out_failed;
}

bool ToolOutput::finish(std::chrono::milliseconds timeout) const {
  State& state = *owner_->state;
  BackgroundThread writer;
  {
    std::lock_guard lock(state.mutex);
    state.closed = true;
    state.work_cv.notify_all();
    state.room_cv.notify_all();
    writer = state.writer;
  }
  return writer.wait_for(timeout);
}

std::uint64_t ToolOutput::dropped() const {
  State& state = *owner_->state;
  std::lock_guard lock(state.mutex);
  return state.dropped_total;
}

}  // namespace quaymark::cli
