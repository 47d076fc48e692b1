#include "platform/threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <pthread.h>
#else
#include <pthread.h>
#endif

namespace quaymark {

namespace {
// A plain buffer, no std::string: mingw-w64 runs the destructors of thread_local objects after it
// has freed their storage, and a thread ending then corrupts the heap (seen under wine).
constexpr std::size_t NAME_CAPACITY = 128;
thread_local char t_thread_name[NAME_CAPACITY] = {};

#if defined(_WIN32)
// SetThreadDescription is there from Windows 10 1607 on, and mingw-w64 10's headers lack it: it is
// looked up at run time, and where it is missing threads go unnamed for the system.
void describe_thread(const std::wstring& wide) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const SetDescription set_description = []() -> SetDescription {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
    if (found == nullptr) return nullptr;
    SetDescription typed = nullptr;
    static_assert(sizeof(typed) == sizeof(found));
    std::memcpy(&typed, &found, sizeof(typed));
    return typed;
  }();
  if (set_description != nullptr) set_description(GetCurrentThread(), wide.c_str());
}
#endif
}  // namespace

void set_current_thread_name(std::string_view name) {
  const std::size_t kept = std::min(name.size(), NAME_CAPACITY - 1);
  std::memcpy(t_thread_name, name.data(), kept);
  t_thread_name[kept] = '\0';
#if defined(_WIN32)
  describe_thread(std::wstring(name.begin(), name.end()));
#elif defined(__APPLE__)
  pthread_setname_np(t_thread_name);
#else
  // Linux allows 15 characters plus the terminator.
  const std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
#endif
}

std::string current_thread_name() {
  return t_thread_name;
}

struct BackgroundThread::State {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread::id id;
};

BackgroundThread BackgroundThread::start(std::string name, std::function<void()> body) {
  BackgroundThread handle;
  auto state = std::make_shared<State>();
  handle.state_ = state;
  std::unique_lock lock(state->mutex);
  std::thread worker([state, name = std::move(name), body = std::move(body)]() mutable {
    set_current_thread_name(name);
    {
      // Wait until the starter has recorded our id.
      std::lock_guard started(state->mutex);
    }
    try {
      body();
    } catch (...) {
      // A background body that fails ends its thread; it must never end the process.
    }
    body = nullptr;  // release captured objects before reporting the end
    std::lock_guard finished(state->mutex);
    state->done = true;
    state->done_cv.notify_all();
  });
  state->id = worker.get_id();
  worker.detach();
  return handle;
}

bool BackgroundThread::is_running() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->done;
}

bool BackgroundThread::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->done_cv.wait_for(lock, timeout, [this] { return state_->done; });
}

bool BackgroundThread::is_current() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->id == std::this_thread::get_id();
}

struct OneShotTimer::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool cancelled = false;
  bool fired = false;
};

std::shared_ptr<OneShotTimer> OneShotTimer::start(std::string name, std::chrono::duration<double> delay,
                                                  std::function<void()> action) {
  std::shared_ptr<OneShotTimer> timer(new OneShotTimer());
  auto state = std::make_shared<State>();
  timer->state_ = state;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
  BackgroundThread::start(std::move(name), [state, deadline, action = std::move(action)]() {
    {
      std::unique_lock lock(state->mutex);
      state->cv.wait_until(lock, deadline, [&] { return state->cancelled; });
      if (state->cancelled) return;
      state->fired = true;
    }
    action();
  });
  return timer;
}

bool OneShotTimer::cancel() {
  std::lock_guard lock(state_->mutex);
  if (state_->fired) return false;
  bool was_pending = !state_->cancelled;
  state_->cancelled = true;
  state_->cv.notify_all();
  return was_pending;
}

bool OneShotTimer::pending() const {
  std::lock_guard lock(state_->mutex);
  return !state_->fired && !state_->cancelled;
}

bool OneShotTimer::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

// Dropping the last handle leaves a pending timer running: owners cancel explicitly.
OneShotTimer::~OneShotTimer() = default;

}  // namespace quaymark
