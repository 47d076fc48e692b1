#include "tractrac/feed/live_updater.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "text/utf8.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/feed/live_servers.hpp"
#include "tractrac/feed/reconnect_policy.hpp"

namespace quaymark {

namespace {

constexpr std::size_t ADDRESS_CUT = 60;
constexpr std::chrono::milliseconds NO_DATA_PAUSE{10};
constexpr int SEQUENCE_TYPES[] = {18, 19, 25, 26, 27, 35, 34, 39, 38, 50};

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The failure that ends one connection; its text becomes "Failed {address}: {text}".
class ConnectionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

struct TracTracLiveUpdater::StopEvent {
  std::mutex mutex;
  std::condition_variable cv;
  bool set = false;

  void raise() {
    std::lock_guard lock(mutex);
    set = true;
    cv.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex);
    set = false;
  }
  bool is_set() {
    std::lock_guard lock(mutex);
    return set;
  }
  // True when the flag is set, at once or within the wait.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [this] { return set; });
  }
};

std::shared_ptr<TracTracLiveUpdater> TracTracLiveUpdater::create(std::vector<std::string> ws_uris,
                                                                 PositionCallback on_position,
                                                                 StatusCallback on_status,
                                                                 HistoryCallback on_history_loaded,
                                                                 Options options) {
  return std::shared_ptr<TracTracLiveUpdater>(
      new TracTracLiveUpdater(std::move(ws_uris), std::move(on_position), std::move(on_status),
                              std::move(on_history_loaded), std::move(options)));
}

TracTracLiveUpdater::TracTracLiveUpdater(std::vector<std::string> ws_uris, PositionCallback on_position,
                                         StatusCallback on_status, HistoryCallback on_history_loaded,
                                         Options options)
    : _ws_uris(std::move(ws_uris)),
      _on_position(std::move(on_position)),
      _on_status(std::move(on_status)),
      _on_history_loaded(std::move(on_history_loaded)),
      _options(std::move(options)),
      _stop_event(std::make_shared<StopEvent>()) {
  if (!_on_position) _on_position = [](std::string_view, double, double, std::optional<std::uint64_t>) {};
  if (!_on_status) _on_status = [](const StatusText&) {};
  if (!_options.make_client) _options.make_client = make_websocket_client;
  _given_address_count = cap_dataservers(_ws_uris, _options.max_addresses);
}

void TracTracLiveUpdater::start() {
  std::lock_guard lock(_thread_mutex);
  if (_thread.is_running()) return;
  _stop_event->clear();
  _thread = BackgroundThread::start("TracTracWS", [self = shared_from_this()] { self->_run(); });
}

void TracTracLiveUpdater::stop() {
  _stop_event->raise();
  std::shared_ptr<WebSocketClient> ws;
  {
    std::lock_guard lock(_ws_mutex);
    ws = _ws;
  }
  if (ws) {
    try {
      ws->close();
    } catch (...) {
      // Closing is best effort; the feed thread ends on the stop flag anyway.
    }
  }
  BackgroundThread thread;
  {
    std::lock_guard lock(_thread_mutex);
    thread = _thread;
  }
  if (!thread.is_current()) thread.wait_for(_options.stop_wait);
}

bool TracTracLiveUpdater::is_running() const {
  std::lock_guard lock(_thread_mutex);
  return _thread.is_running();
}

void TracTracLiveUpdater::rotate_to_front(std::vector<std::string>& addresses, std::size_t first,
                                          std::size_t cap) {
  const std::size_t end = std::min(cap, addresses.size());
  if (first >= end) return;
  const auto begin = addresses.begin();
  std::rotate(begin, begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(end));
}

std::vector<std::string> TracTracLiveUpdater::subscription_messages() {
  std::vector<std::string> messages;
  for (int seq : SEQUENCE_TYPES) {
    messages.push_back("{\"type\": 103, \"sequenceType\": " + std::to_string(seq) + ", \"sequence\": 0}");
  }
  return messages;
}

std::string TracTracLiveUpdater::rewrite_live_time(const std::string& address, std::uint64_t now) {
  const std::string stamp = "liveTime=" + std::to_string(now);
  constexpr std::string_view key = "liveTime=";
  if (address.find(key) == std::string::npos) {
    return address + (address.find('?') != std::string::npos ? "&" : "?") + stamp;
  }
  // Every "liveTime=" followed by at least one digit takes the new time; a bare one stays.
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = address.find(key, pos)) != std::string::npos;) {
    std::size_t digits_end = hit + key.size();
    while (digits_end < address.size() && address[digits_end] >= '0' && address[digits_end] <= '9')
      ++digits_end;
    out.append(address, pos, hit - pos);
    if (digits_end > hit + key.size()) {
      out += stamp;
    } else {
      out.append(key);
    }
    pos = digits_end;
  }
  out.append(address, pos, std::string::npos);
  return out;
}

void TracTracLiveUpdater::_run() {
  struct ThreadEnd {
    ~ThreadEnd() { release_thread_tls_state(); }
  } thread_end;
  ReconnectPolicy policy(_ws_uris.size(), _options.retry_pause, _options.quick_failure_pause);
  if (_given_address_count > _ws_uris.size()) {
    _on_status({StatusTone::good, dataservers_cap_status(_ws_uris.size(), _given_address_count)});
  }
  while (!_stop_event->is_set()) {
    for (auto step = policy.next(); step.kind == ReconnectPolicy::Step::Kind::connect; step = policy.next()) {
      // A stop that comes between two addresses ends the thread without a last word.
      if (_stop_event->is_set()) return;
      const std::string& address = _ws_uris[step.address];
      _address_index = step.address;
      _on_status(
          {StatusTone::waiting, "Connecting to " + text::utf8_prefix(address, ADDRESS_CUT) + " \u2026"});
      const auto attempt_start = std::chrono::steady_clock::now();
      try {
        _connect(address, step.address);
      } catch (const std::exception& e) {
        _on_status(
            {StatusTone::problem, "Failed " + text::utf8_prefix(address, ADDRESS_CUT) + ": " + e.what()});
        const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - attempt_start);
        // A stop during the wait ends it at once; the loop then ends without a last word.
        if (const auto wait = policy.wait_after_attempt(lasted); wait.count() > 0)
          _stop_event->wait_for(wait);
        continue;
      }
      // _connect returns only when a stop ended the connection.
      _on_status({StatusTone::good, "Stopped."});
      return;
    }
    _on_status({StatusTone::error, policy.pause_status()});
    _stop_event->wait_for(policy.pause());
  }
  _on_status({StatusTone::good, "Stopped."});
}

void TracTracLiveUpdater::_connect(const std::string& address, std::size_t index) {
  const std::string url = rewrite_live_time(address, now_ms());
  std::shared_ptr<WebSocketClient> ws = _options.make_client();
  {
    // Published before opening, so that a stop can end the attempt.
    std::lock_guard lock(_ws_mutex);
    _ws = ws;
  }
  auto forget = [&] {
    try {
      ws->close();
    } catch (...) {
      // A connection that will not close cleanly is dropped all the same.
    }
    _connected = false;
    std::lock_guard lock(_ws_mutex);
    _ws.reset();
  };
  // A stop that looked at _ws before it was published is seen here.
  if (_stop_event->is_set()) ws->close();

  WebSocketOptions open_options;
  open_options.headers = {{"Origin", std::string(VIEWER_ORIGIN)},
                          {"User-Agent", std::string(BROWSER_USER_AGENT)}};
  open_options.open_timeout = _options.open_timeout;
  open_options.idle_timeout = _options.idle_timeout;
  open_options.close_timeout = _options.close_timeout;
  open_options.impersonate = "chrome120";
  open_options.ca_file = _options.ca_file;
  try {
    ws->open(url, open_options);
  } catch (const std::exception& e) {
    forget();
    throw ConnectionFailure("WS connect failed for " + url + ": " + e.what());
  }

  _last_connected = index;
  _connected = true;
  _on_status({StatusTone::good, "Connected: " + text::utf8_prefix(url, ADDRESS_CUT)});
  for (const std::string& message : subscription_messages()) {
    try {
      ws->send_text(message);
    } catch (...) {
      // A lost subscription costs only that sequence; the rest still go out.
    }
  }

  std::optional<std::string> handling_failure;
  while (!_stop_event->is_set()) {
    ReceiveResult received;
    try {
      received = ws->receive();
    } catch (const std::exception& e) {
      // A client may still throw (out of memory, say); that ends the connection like a failure.
      received = ReceiveResult::ended(ReceiveResult::Kind::failed, e.what());
    }
    if (received.kind == ReceiveResult::Kind::no_data_yet ||
        (received.kind == ReceiveResult::Kind::message && received.message.payload.empty())) {
      _stop_event->wait_for(NO_DATA_PAUSE);
      continue;
    }
    if (received.kind != ReceiveResult::Kind::message) {
      if (!_stop_event->is_set()) _on_status({StatusTone::problem, "Recv error: " + received.error});
      break;
    }
    try {
      _handle_message(received.message, _on_position, _on_history_loaded);
    } catch (const std::exception& e) {
      handling_failure = e.what();
      break;
    } catch (...) {
      handling_failure = "unknown error while handling a message";
      break;
    }
  }
  forget();
  if (_stop_event->is_set()) return;
  if (handling_failure) throw ConnectionFailure(*handling_failure);
  throw ConnectionFailure("Connection to " + url + " lost");
}

}  // namespace quaymark
