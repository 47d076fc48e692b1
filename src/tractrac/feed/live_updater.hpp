// TracTracLiveUpdater: keeps the race's live feed running on its own thread "TracTracWS".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/threads.hpp"
#include "text/status_text.hpp"
#include "tractrac/feed/record_decoder.hpp"
#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

// Timing and client of a feed; the defaults are the program's, tests pass shorter ones.
struct LiveUpdaterOptions {
  std::chrono::milliseconds open_timeout{20000};
  // Nothing at all from the server for this long ends a connection, as a lost one; a ping goes out
  // at half of it, so a quiet server that answers pings stays connected. Zero: no limit.
  std::chrono::milliseconds idle_timeout{40000};
  // How long a close handshake waits for the server (after a broken frame or the server's close
  // frame) before the connection is dropped.
  std::chrono::milliseconds close_timeout{3000};
  std::chrono::milliseconds retry_pause{3000};
  // Before the next address when one failed or was lost within a second of its attempt.
  std::chrono::milliseconds quick_failure_pause{200};
  std::size_t max_addresses{20};  // MAX_DATASERVERS; the rest of a longer list is left out
  std::chrono::milliseconds stop_wait{5000};
  std::string ca_file;                                            // extra trusted roots for tests
  std::function<std::shared_ptr<WebSocketClient>()> make_client;  // defaults to make_websocket_client
};

class TracTracLiveUpdater : public std::enable_shared_from_this<TracTracLiveUpdater> {
 public:
  // Each step of the feed, with its tone: connecting waits, a failed address or a lost connection
  // is a problem, a round of addresses that all failed an error.
  using StatusCallback = std::function<void(const StatusText&)>;
  using ClientFactory = std::function<std::shared_ptr<WebSocketClient>()>;

  using Options = LiveUpdaterOptions;

  // Always held by shared_ptr: the feed thread keeps the updater alive until it ends.
  static std::shared_ptr<TracTracLiveUpdater> create(std::vector<std::string> ws_uris,
                                                     PositionCallback on_position,
                                                     StatusCallback on_status = {},
                                                     HistoryCallback on_history_loaded = {},
                                                     Options options = {});

  void start();
  void stop();
  bool is_running() const;

  // The addresses the feed tries: the first max_addresses of those it was given.
  const std::vector<std::string>& ws_uris() const { return _ws_uris; }
  // How many addresses it was given.
  std::size_t given_address_count() const { return _given_address_count; }

  // Read from any thread. Connected: the upgrade succeeded and the connection has not ended.
  bool is_connected() const { return _connected.load(); }
  // The index in ws_uris() being tried or connected to now; none before the first attempt.
  std::optional<std::size_t> address_index() const { return index_or_none(_address_index.load()); }
  // The index of the address connected to last; none while no connection has succeeded.
  std::optional<std::size_t> last_connected_index() const { return index_or_none(_last_connected.load()); }

  // Moves `first` to the front of the first `cap` addresses by rotating them, so the order is
  // otherwise kept; the addresses beyond the cap stay where they are. Out of range: unchanged.
  static void rotate_to_front(std::vector<std::string>& addresses, std::size_t first, std::size_t cap);

  // The first subscription message, for example: {"type": 103, "sequenceType": 18, "sequence": 0}
  static std::vector<std::string> subscription_messages();
  // Replaces every "liveTime=<digits>" with the given time, or appends one.
  static std::string rewrite_live_time(const std::string& address, std::uint64_t now_ms);

 private:
  TracTracLiveUpdater(std::vector<std::string> ws_uris, PositionCallback on_position,
                      StatusCallback on_status, HistoryCallback on_history_loaded, Options options);
  void _run();
  void _connect(const std::string& address, std::size_t index);

  static constexpr std::size_t NO_INDEX = static_cast<std::size_t>(-1);
  static std::optional<std::size_t> index_or_none(std::size_t index) {
    return index == NO_INDEX ? std::nullopt : std::optional<std::size_t>(index);
  }

  std::vector<std::string> _ws_uris;
  std::size_t _given_address_count = 0;
  PositionCallback _on_position;
  StatusCallback _on_status;
  HistoryCallback _on_history_loaded;
  Options _options;

  // The flag that stop sets and every loop of the feed thread tests; waitable, so that a stop
  // ends a pause at once.
  struct StopEvent;
  std::shared_ptr<StopEvent> _stop_event;
  mutable std::mutex _thread_mutex;  // guards _thread
  BackgroundThread _thread;
  std::mutex _ws_mutex;  // guards _ws, written by the feed thread and read by stop
  std::shared_ptr<WebSocketClient> _ws;
  std::atomic<bool> _connected{false};
  std::atomic<std::size_t> _address_index{NO_INDEX};
  std::atomic<std::size_t> _last_connected{NO_INDEX};
};

}  // namespace quaymark
