// Waiting for a condition that another thread makes true, with a generous deadline.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quaymark::test {

inline constexpr auto WAIT = std::chrono::seconds(10);

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = WAIT) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quaymark::test
