// Faults of the file system that a test makes for itself, on this thread and while they live: a
// locked folder that root cannot write through, and a disk that is full past a size.
#pragma once

#ifndef _WIN32
#include <csignal>
#include <cstdint>
#include <type_traits>

#include <sys/resource.h>
#endif
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quaymark::test {

#ifndef _WIN32
// Takes from this thread, while it lives, the capabilities that let root write through folder
// and file permissions, so a locked folder is locked for root too.
class WithoutPermissionBypass {
 public:
  WithoutPermissionBypass() {
#ifdef __linux__
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    CapData lowered[2] = {saved_[0], saved_[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      lowered[cap / 32].effective &= ~(1U << (cap % 32));
    lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
#endif
  }
  ~WithoutPermissionBypass() {
#ifdef __linux__
    if (lowered_) syscall(SYS_capset, &header_, saved_);
#endif
  }
  WithoutPermissionBypass(const WithoutPermissionBypass&) = delete;
  WithoutPermissionBypass& operator=(const WithoutPermissionBypass&) = delete;

 private:
#ifdef __linux__
  // Through the kernel header's pointer typedefs, which name no reserved identifier.
  using CapHeader = std::remove_pointer_t<cap_user_header_t>;
  using CapData = std::remove_pointer_t<cap_user_data_t>;
  static constexpr std::uint32_t CAPABILITY_VERSION_3 = 0x20080522;  // 64-bit sets, two words
  CapHeader header_{CAPABILITY_VERSION_3, 0};
  CapData saved_[2]{};
  bool lowered_ = false;
#endif
};

// A disk that is full past `bytes` into any file, while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*handler_)(int);
};
#endif

}  // namespace quaymark::test
