// The order in which the live feed tries its addresses and when it pauses between rounds.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace quaymark {

// Each address in turn; after a failed or lost one the next; after the last a pause, then the
// first again. Pure bookkeeping: the caller connects and waits.
class ReconnectPolicy {
 public:
  struct Step {
    enum class Kind { connect, pause };
    Kind kind = Kind::connect;
    std::size_t address = 0;  // index into the address list; for connect only

    bool operator==(const Step&) const = default;
  };

  ReconnectPolicy(std::size_t address_count, std::chrono::milliseconds pause);

  // The first step, then on each call the step after the previous one has ended.
  Step next();

  std::chrono::milliseconds pause() const { return pause_; }
  // "All servers unreachable.  Retrying in 3 s…" with the pause's own length.
  std::string pause_status() const;

  // Seconds written shortest: 3000 ms is "3", 200 ms "0.2", 1500 ms "1.5".
  static std::string seconds_text(std::chrono::milliseconds duration);

 private:
  std::size_t address_count_;
  std::chrono::milliseconds pause_;
  std::size_t position_ = 0;  // 0 … address_count_ - 1: that address; address_count_: the pause
};

}  // namespace quaymark
