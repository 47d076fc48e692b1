// The console's lines on their way from the link's threads to the UI thread. Senders append to a
// small bounded buffer and only the first line after a flush asks for the next one, so a flood of
// datagrams costs one queued call per batch instead of one per line, and never more memory than
// the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <QString>

#include "main_lite/console_panel.hpp"

namespace quaymark {

class ConsoleBacklog {
 public:
  // The console shows its last 300 lines; older ones in one batch would never be seen.
  static constexpr std::size_t CAPACITY = ConsolePanel::_console_max_lines;

  struct Batch {
    std::vector<ConsoleLine> lines;      // oldest first
    std::uint64_t dropped_received = 0;  // received lines that gave way to newer ones
  };

  // Adds a line, dropping the oldest one when the buffer is full; true when the caller must ask
  // the UI thread for a flush (none is pending).
  bool add(ConsoleLine line, bool received);
  // Everything buffered since the last take; the next add asks for a flush again.
  Batch take();
  // A flush could not be asked for (the window is gone): the next add asks again.
  void flush_not_posted();

 private:
  struct Entry {
    ConsoleLine line;
    bool received = false;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint64_t dropped_received_ = 0;
  bool flush_pending_ = false;
};

}  // namespace quaymark
