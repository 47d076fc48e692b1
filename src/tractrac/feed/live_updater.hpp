// TracTracLiveUpdater: keeps the race's live feed running on its own thread "TracTracWS".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads.hpp"
#include "tractrac/feed/record_decoder.hpp"
#include "tractrac/feed/ws_client.hpp"

namespace quaymark {

// Timing and client of a feed; the defaults are the program's, tests pass shorter ones.
struct LiveUpdaterOptions {
  std::chrono::milliseconds open_timeout{20000};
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
  using StatusCallback = std::function<void(const std::string&)>;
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

  // The first subscription message, for example: {"type": 103, "sequenceType": 18, "sequence": 0}
  static std::vector<std::string> subscription_messages();
  // Replaces every "liveTime=<digits>" with the given time, or appends one.
  static std::string rewrite_live_time(const std::string& address, std::uint64_t now_ms);

 private:
  TracTracLiveUpdater(std::vector<std::string> ws_uris, PositionCallback on_position,
                      StatusCallback on_status, HistoryCallback on_history_loaded, Options options);
  void _run();
  void _connect(const std::string& address);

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
};

}  // namespace quaymark
