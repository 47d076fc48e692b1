// Folds status lines that come again and again (a feed that cannot reach its servers prints the
// same round of lines every few seconds) into the first round and a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quaymark::cli {

// "… repeated N times": the round before it came N further times.
std::string repeated_text(std::uint64_t count);

// A status line as the folder compares it: the feed's "liveTime=" digits, which change with
// every attempt, left out.
std::string fold_key(const std::string& message);

// A line (or a round of up to `longest_round` lines) that repeats the lines just printed is held
// instead of printed; when a different line comes the count of whole rounds is printed, then the
// held lines of an unfinished round, then that line. A round is only looked for among the lines
// printed since the last count. Not thread-safe: one caller at a time.
class RepeatFolder {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit RepeatFolder(Print print, std::size_t longest_round = 64);

  // `stamp` is printed before the message and not compared.
  void add(const std::string& stamp, const std::string& message);
  // A clock tick (the tool's heartbeat): held lines that have waited through a whole tick are
  // printed, so a round that stops halfway (the feed connected) is not kept from the reader.
  void tick();
  // Prints the count and what is held: at the end.
  void flush();

 private:
  void print(const std::string& stamp, const std::string& message, std::string key);

  struct Held {
    std::string stamp;
    std::string message;
    std::string key;
  };

  Print print_;
  std::size_t longest_round_;
  std::deque<std::string> recent_;  // keys of the last lines printed, oldest first
  std::size_t printed_since_count_ = 0;
  std::size_t period_ = 0;        // length of the round being folded; 0: none
  std::vector<Held> held_;        // the lines of the current round so far
  std::uint64_t rounds_ = 0;      // whole rounds folded
  std::string last_round_stamp_;  // the stamp of the last line of the last whole round
  std::uint64_t ticks_ = 0;
  std::uint64_t held_since_ = 0;  // the tick at which held_ began
};

}  // namespace quaymark::cli
