/*
 * Passes console lines from sending threads to the UI thread through a bounded queue under one
 * mutex. When add() returns true the caller posts a flush; the flush calls take(), which empties
 * the queue and rearms add().
 */
#include "main_lite/console_backlog.hpp"

#include <utility>

namespace quaymark {

bool ConsoleBacklog::add(ConsoleLine line, bool received) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= CAPACITY) {
    if (entries_.front().received) ++dropped_received_;
    entries_.pop_front();
  }
  entries_.push_back(Entry{std::move(line), received});
  if (flush_pending_) return false;
  flush_pending_ = true;
  return true;
}

ConsoleBacklog::Batch ConsoleBacklog::take() {
  std::deque<Entry> taken;
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping keeps the lock short: the lines are moved into the batch after it is released.
    taken.swap(entries_);
    batch.dropped_received = std::exchange(dropped_received_, 0);
    flush_pending_ = false;
  }
  batch.lines.reserve(taken.size());
  for (auto& entry : taken) batch.lines.push_back(std::move(entry.line));
  return batch;
}

void ConsoleBacklog::flush_not_posted() {
  std::lock_guard lock(mutex_);
  flush_pending_ = false;
}

}  // namespace quaymark
