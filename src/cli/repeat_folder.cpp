#include "cli/repeat_folder.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quaymark::cli {

std::string repeated_text(std::uint64_t count) {
  return "\u2026 repeated " + std::to_string(count) + (count == 1 ? " time" : " times");
}

std::string fold_key(const std::string& message) {
  constexpr std::string_view marker = "liveTime=";
  std::string key;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = message.find(marker, pos)) != std::string::npos;) {
    std::size_t end = hit + marker.size();
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    key.append(message, pos, hit + marker.size() - pos);
    pos = end;
  }
  key.append(message, pos, std::string::npos);
  return key;
}

RepeatFolder::RepeatFolder(Print print, std::size_t longest_round)
    : print_(std::move(print)), longest_round_(longest_round == 0 ? 1 : longest_round) {}

void RepeatFolder::add(const std::string& stamp, const std::string& message) {
  std::string key = fold_key(message);
  if (period_ != 0) {
    if (key == recent_[recent_.size() - period_ + held_.size()]) {
      if (held_.empty()) held_since_ = ticks_;
      held_.push_back({stamp, message, std::move(key)});
      if (held_.size() == period_) {
        ++rounds_;
        last_round_stamp_ = stamp;
        held_.clear();
      }
      return;
    }
    flush();
  }
  // The shortest round that this line would begin again, among the lines after the last count:
  // a round that reached back past a count would fold lines the reader never saw together.
  const std::size_t longest = std::min(recent_.size(), printed_since_count_);
  for (std::size_t length = 1; length <= longest; ++length) {
    if (recent_[recent_.size() - length] != key) continue;
    period_ = length;
    held_since_ = ticks_;
    held_.push_back({stamp, message, std::move(key)});
    if (period_ == 1) {
      ++rounds_;
      last_round_stamp_ = stamp;
      held_.clear();
    }
    return;
  }
  print(stamp, message, std::move(key));
}

void RepeatFolder::tick() {
  ++ticks_;
  if (!held_.empty() && ticks_ - held_since_ >= 2) flush();
}

void RepeatFolder::flush() {
  if (rounds_ != 0) {
    print_(last_round_stamp_ + repeated_text(rounds_));
    printed_since_count_ = 0;
  }
  std::vector<Held> held = std::move(held_);
  held_.clear();
  period_ = 0;
  rounds_ = 0;
  // The round that stopped halfway goes out as it came; it may begin a round of its own later.
  for (Held& line : held) print(line.stamp, line.message, std::move(line.key));
}

void RepeatFolder::print(const std::string& stamp, const std::string& message, std::string key) {
  print_(stamp + message);
  ++printed_since_count_;
  recent_.push_back(std::move(key));
  if (recent_.size() > longest_round_) recent_.pop_front();
}

}  // namespace quaymark::cli
