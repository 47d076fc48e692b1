#include "tractrac/feed/reconnect_policy.hpp"

#include <algorithm>

namespace quaymark {

ReconnectPolicy::ReconnectPolicy(std::size_t address_count, std::chrono::milliseconds pause,
                                 std::chrono::milliseconds quick_failure_pause)
    : address_count_(address_count), pause_(pause), quick_failure_pause_(quick_failure_pause) {}

ReconnectPolicy::Step ReconnectPolicy::next() {
  Step step;
  if (position_ == address_count_) {
    step.kind = Step::Kind::pause;
    position_ = 0;
  } else {
    step.address = position_++;
  }
  return step;
}

std::chrono::milliseconds ReconnectPolicy::wait_after_attempt(std::chrono::milliseconds lasted) const {
  // The round's pause follows anyway; waiting before it as well would only lengthen it.
  if (position_ == address_count_) return std::chrono::milliseconds{0};
  if (lasted >= QUICK_FAILURE_WINDOW) return std::chrono::milliseconds{0};
  return std::max(quick_failure_pause_, std::chrono::milliseconds{0});
}

std::string ReconnectPolicy::pause_status() const {
  return "All servers unreachable.  Retrying in " + seconds_text(pause_) + " s\u2026";
}

std::string ReconnectPolicy::seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  // Magnitude as unsigned, so that even the most negative count has one.
  const auto magnitude =
      ms < 0 ? 0ULL - static_cast<unsigned long long>(ms) : static_cast<unsigned long long>(ms);
  std::string text = ms < 0 ? "-" : "";
  text += std::to_string(magnitude / 1000);
  if (const unsigned long long fraction = magnitude % 1000; fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 3 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.';
    text += digits;
  }
  return text;
}

}  // namespace quaymark
