// The wall clock as the program keeps it: seconds since the Unix epoch, as a real.
#pragma once

#include <chrono>

namespace quaymark {

inline double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quaymark
