// The order in which the live feed tries its addresses and when it pauses between rounds.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace quaymark {

// Each address in turn; after a failed or lost one the next; after the last a pause, then the
// first again. An attempt that ended soon after it began earns a short wait before the next
// address, so that a peer which fails at once cannot make the feed connect as fast as it accepts.
// Pure bookkeeping: the caller connects, measures and waits.
class ReconnectPolicy {
 public:
  struct Step {
    enum class Kind { connect, pause };
    Kind kind = Kind::connect;
    std::size_t address = 0;  // index into the address list; for connect only

    bool operator==(const Step&) const = default;
  };

  // An attempt that ended within this long of its start counts as a quick failure.
  static constexpr std::chrono::milliseconds QUICK_FAILURE_WINDOW{1000};

  ReconnectPolicy(std::size_t address_count, std::chrono::milliseconds pause,
                  std::chrono::milliseconds quick_failure_pause = std::chrono::milliseconds{0});

  // The first step, then on each call the step after the previous one has ended.
  Step next();

  // The wait before the next step, after the address that next() gave last failed or was lost
  // `lasted` after its attempt began: the short pause after a quick failure, nothing after a
  // connection that lasted, and nothing when the next step is the round's own pause.
  std::chrono::milliseconds wait_after_attempt(std::chrono::milliseconds lasted) const;

  std::chrono::milliseconds pause() const { return pause_; }
  std::chrono::milliseconds quick_failure_pause() const { return quick_failure_pause_; }
  // "All servers unreachable.  Retrying in 3 s…" with the pause's own length.
  std::string pause_status() const;

  // Seconds written shortest: 3000 ms is "3", 200 ms "0.2", 1500 ms "1.5".
  static std::string seconds_text(std::chrono::milliseconds duration);

 private:
  std::size_t address_count_;
  std::chrono::milliseconds pause_;
  std::chrono::milliseconds quick_failure_pause_;
  std::size_t position_ = 0;  // 0 … address_count_ - 1: that address; address_count_: the pause
};

}  // namespace quaymark
