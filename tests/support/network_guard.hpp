// Whether this process sees no network but loopback, so that a name lookup cannot leave the
// machine (tests that resolve a name on purpose run only then).
#pragma once

#include <fstream>
#include <string>

namespace quaymark::test {

// True when the only network interface is "lo", as inside `unshare --net`. Read from
// /proc/self/net/dev, which shows the process's own network namespace (/sys/class/net shows the
// namespace sysfs was mounted in). False where the list cannot be read.
inline bool loopback_only_network() {
  std::ifstream dev("/proc/self/net/dev");
  if (!dev) return false;
  std::string line;
  bool has_lo = false;
  int number = 0;
  while (std::getline(dev, line)) {
    if (++number <= 2) continue;  // two header lines
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(' ');
    const std::string name = line.substr(start, colon - start);
    if (name != "lo") return false;
    has_lo = true;
  }
  return has_lo;
}

}  // namespace quaymark::test
