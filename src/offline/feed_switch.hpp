// FeedSwitch: which feed one long-lived forwarder follows — the race's servers, the same while
// they are recorded, or a recording replayed. The forwarder's client factory and document fetch
// are fixed when it is made; they ask the switch each time, so the window can start and stop a
// recording or a replay without making a new forwarder.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "offline/feed_recorder.hpp"
#include "offline/replay_client.hpp"
#include "tractrac/feed/ws_client.hpp"

namespace quaymark::offline {

class FeedSwitch : public std::enable_shared_from_this<FeedSwitch> {
 public:
  using ClientFactory = std::function<std::shared_ptr<WebSocketClient>()>;

  // `live`: the clients of the race's own servers.
  static std::shared_ptr<FeedSwitch> create(ClientFactory live);

  // The forwarder's client factory: a replay's client while replaying, else a live client,
  // wrapped by the recorder while recording.
  ClientFactory client_factory();

  // While replaying: the race document as it was at the replay's position, to stand in for the
  // download.
  std::optional<std::string> replay_document() const;
  // A document downloaded meanwhile (a course poll's) goes into the recording.
  void downloaded(std::string_view body) const;

  // Clients made from now on record into `recorder`; one recording at a time.
  void record(std::shared_ptr<FeedRecorder> recorder);
  // Ends the recording's clients; the recorder that was in use (or none), still to be finished.
  std::shared_ptr<FeedRecorder> end_recording();
  std::shared_ptr<FeedRecorder> recorder() const;

  // Clients made from now on replay `source`; a replay leaves no room for a recording.
  void replay(std::shared_ptr<ReplaySource> source);
  std::shared_ptr<ReplaySource> end_replay();
  std::shared_ptr<ReplaySource> replay_source() const;

 private:
  explicit FeedSwitch(ClientFactory live) : live_(std::move(live)) {}
  std::shared_ptr<WebSocketClient> make_client() const;

  const ClientFactory live_;
  mutable std::mutex mutex_;
  std::shared_ptr<FeedRecorder> recorder_;
  std::shared_ptr<ReplaySource> replay_;
};

}  // namespace quaymark::offline
