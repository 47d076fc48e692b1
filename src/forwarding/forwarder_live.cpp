// The live feed: starting and stopping it, its renewal, the position handler and the history wait.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "forwarding/forwarder_impl.hpp"
#include "forwarding/mark_tracker.hpp"
#include "platform/wall_clock.hpp"
#include "tractrac/feed/live_servers.hpp"

namespace quaymark {

namespace {

// The feed's two kinds of mark position records.
constexpr std::array<int, 2> MARK_SEQ_TYPES = {20, 26};

}  // namespace

bool Forwarder::Impl::start_live() {
  auto tables = store.snapshot();
  if (!tables->race_data) {
    report_problem("No race loaded.");
    return false;
  }
  std::vector<std::string> servers = get_dataservers(*tables->race_data);
  if (servers.empty()) {
    report_problem("No WebSocket data servers found in race data.");
    return false;
  }
  if (tables->is_historical) {
    report(
        "Warning: this appears to be a historical/archived race. The live WebSocket feed is no longer "
        "available. Only marks with baked-in static positions can be used.");
  }
  // A renewal and a load may overlap: never leave an earlier feed running unheld.
  stop_feed(true);

  // The feed calls back on its own thread; its reports and history signals are handled on the
  // loop, in order.
  std::weak_ptr<Impl> weak = weak_from_this();
  auto muted = std::make_shared<bool>(false);
  auto post = [weak](auto work) {
    if (auto self = weak.lock())
      self->loop->post([impl = self.get(), work = std::move(work)] { work(*impl); });
  };
  // Positions reach the loop in batches (PendingMoves), so that one thread calls the outputs.
  auto on_position = [weak](std::string_view id, double lat, double lon, std::optional<std::uint64_t> ts) {
    if (auto self = weak.lock()) self->on_position(id, lat, lon, ts);
  };
  auto on_history = [post](int seq_type) {
    post([seq_type](Impl& impl) { impl.on_history_loaded(seq_type); });
  };
  // The tone decides how the face shows a step of the feed, never its wording.
  auto on_status = [post, muted](const StatusText& status) {
    post([status, muted](Impl& impl) {
      if (*muted) return;
      if (status.is_failure()) {
        impl.report_problem(status.text);
      } else {
        impl.report(status.text);
      }
    });
  };
  // A renewed feed goes back to the address that worked, not to one it had failed over from. The
  // addresses carry the time they were made at, so they are compared without it.
  if (renewal_server) {
    const std::string wanted = TracTracLiveUpdater::rewrite_live_time(*renewal_server, 0);
    const std::size_t cut = std::min(timings.feed.max_addresses, servers.size());
    for (std::size_t i = 0; i < cut; ++i) {
      if (TracTracLiveUpdater::rewrite_live_time(servers[i], 0) != wanted) continue;
      TracTracLiveUpdater::rotate_to_front(servers, i, timings.feed.max_addresses);
      break;
    }
  }
  auto next =
      TracTracLiveUpdater::create(std::move(servers), on_position, on_status, on_history, timings.feed);
  {
    std::lock_guard lock(feed_mutex);
    feed = next;
  }
  feed_muted = muted;
  next->start();
  // A pending wait or poll keeps its schedule across a renewal; only a missing one is armed.
  arm_history_wait();
  if (!tables->is_historical) schedule_poll(false);
  if (!quiet) events.on_live_changed();
  return true;
}

void Forwarder::Impl::stop_feed(bool silent) {
  std::shared_ptr<TracTracLiveUpdater> stopping;
  {
    std::lock_guard lock(feed_mutex);
    stopping.swap(feed);
  }
  if (silent && feed_muted) *feed_muted = true;
  feed_muted.reset();
  if (stopping) stopping->stop();
}

void Forwarder::Impl::stop_live(bool silent) {
  // A silent stop is the first half of a renewal: the timers keep running across it.
  if (!silent) {
    cancel_history_wait();
    cancel_poll();
    cancel_jobs();  // a stopped race sends nothing more, not even the rest of a push
  }
  stop_feed(silent);
  // Queued behind what the stopped feed reported last ("Stopped.").
  if (!silent) loop->post([this] { report("Live updates stopped."); });
  if (!quiet) events.on_live_changed();
}

bool Forwarder::Impl::is_live() const {
  std::shared_ptr<TracTracLiveUpdater> current;
  {
    std::lock_guard lock(feed_mutex);
    current = feed;
  }
  return current && current->is_running();
}

void Forwarder::Impl::on_position(std::string_view uuid, double lat, double lon,
                                  std::optional<std::uint64_t> timestamp_ms) {
  auto tables = store.snapshot();
  // A boat's report, or any id that is no mark of the race, never wakes the loop.
  if (!tables->marks->contains(uuid)) return;
  if (moves.add(uuid, LiveReport{lat, lon, timestamp_ms}, tables->generation, wall_clock_seconds())) {
    loop->post([this] { take_moves(); });
  }
}

void Forwarder::Impl::take_moves() {
  std::vector<PendingMove> batch = moves.take();
  if (batch.empty()) return;
  auto tables = store.snapshot();
  const double now = wall_clock_seconds();
  const bool history = history_loaded.load();
  // Each mark's decision is that of its last report taken: one send per mark and batch, with its
  // newest position, in the order the marks first came.
  std::vector<std::pair<const TracTracMark*, LiveDecision>> decided;
  IdMap<std::size_t> place;
  for (const PendingMove& move : batch) {
    if (move.generation != tables->generation) continue;  // taken for a race since replaced
    const auto* found = tables->marks->find(move.mark_id);
    if (found == nullptr) continue;
    const TracTracMark& mark = **found;
    const bool may_send = history && tables->forwards(mark.uuid);
    const LiveDecision decision =
        live.take(mark.uuid, move.report, may_send, now, timings.min_live_send_interval_s);
    if (decision == LiveDecision::stale) continue;
    const auto [at, first] = place.try_emplace(mark.uuid, decided.size());
    if (first) {
      decided.emplace_back(&mark, decision);
    } else {
      decided[at->second].second = decision;
    }
  }
  if (decided.empty()) return;
  for (const auto& [mark, decision] : decided) {
    if (decision == LiveDecision::send) {
      const MarkPosition pos = live.position(mark->uuid);
      send_live(*mark, *pos.lat, *pos.lon, now);
    } else if (decision == LiveDecision::hold_back) {
      const LiveMark* tracked = live.find(mark->uuid);
      hold_back(mark->uuid, *tracked->last_sent_time + timings.min_live_send_interval_s - now,
                tables->generation);
    }
  }
  store.publish_positions(live.snapshot());
  marks_changed();
}

void Forwarder::Impl::send_live(const TracTracMark& mark, double lat, double lon, double now) {
  bool sent = false;
  // A failed live send is not reported; it records nothing, so the next move goes out at once.
  const SinkMark outgoing{mark.uuid, mark.display_name, lat, lon};
  for (const auto& sink : available_sinks()) {
    try {
      sent = !sink->send_mark(outgoing) || sent;
    } catch (...) {
      // Best effort, as any failed live send.
    }
  }
  if (sent) live.record_sent(mark.uuid, lat, lon, now);
}

void Forwarder::Impl::hold_back(const std::string& uuid, double wait_s, std::uint64_t generation) {
  // One trailing send per mark and limit: a pending one sends whatever is latest when it fires.
  if (trailing.count(uuid) != 0) return;
  auto timer = std::make_shared<boost::asio::steady_timer>(loop->context());
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(wait_s, 0.0))));
  timer->async_wait([this, timer, uuid, generation](const boost::system::error_code& ec) {
    if (ec) return;
    trailing.erase(uuid);
    send_trailing(uuid, generation);
  });
  trailing.emplace(uuid, std::move(timer));
}

void Forwarder::Impl::send_trailing(const std::string& uuid, std::uint64_t generation) {
  // Reports that came meanwhile go through the tracker first, so this send carries the newest.
  take_moves();
  auto tables = store.snapshot();
  if (tables->generation != generation) return;  // the race was replaced meanwhile
  const auto* found = tables->marks->find(uuid);
  if (found == nullptr) return;
  const TracTracMark& mark = **found;
  if (!history_loaded.load() || !tables->forwards(mark.uuid)) return;
  const LiveMark* tracked = live.find(uuid);
  if (tracked == nullptr || !tracked->position.has_position()) return;
  const double now = wall_clock_seconds();
  const double lat = *tracked->position.lat;
  const double lon = *tracked->position.lon;
  // A later report may have gone out in the meantime; what it did not carry waits again.
  const LiveDecision decision = decide(tracked->tracked(), LiveReport{lat, lon, std::nullopt}, true, now,
                                       timings.min_live_send_interval_s)
                                    .decision;
  if (decision == LiveDecision::keep) return;
  if (decision == LiveDecision::hold_back) {
    hold_back(uuid, *tracked->last_sent_time + timings.min_live_send_interval_s - now, generation);
    return;
  }
  send_live(mark, lat, lon, now);
}

void Forwarder::Impl::cancel_trailing() {
  for (auto& entry : trailing) entry.second->cancel();
  trailing.clear();
}

void Forwarder::Impl::on_history_loaded(int seq_type) {
  if (std::find(MARK_SEQ_TYPES.begin(), MARK_SEQ_TYPES.end(), seq_type) == MARK_SEQ_TYPES.end()) return;
  if (history_loaded.load()) return;
  ensure_history_loaded();
}

void Forwarder::Impl::ensure_history_loaded() {
  cancel_history_wait();
  // Each load gives exactly one push from here.
  if (history_loaded.exchange(true)) return;
  queue_push({});
}

void Forwarder::Impl::arm_history_wait() {
  if (history_pending.load() || history_loaded.load()) return;
  history_pending = true;
  const std::uint64_t seq = ++history_seq;
  history_timer.expires_after(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timings.history_wait));
  history_timer.async_wait([this, seq](const boost::system::error_code& ec) {
    // A wait cancelled after it had already run out is told by its number.
    if (ec || seq != history_seq) return;
    history_pending = false;
    ensure_history_loaded();
  });
}

void Forwarder::Impl::cancel_history_wait() {
  ++history_seq;
  history_pending = false;
  history_timer.cancel();
}

void Forwarder::Impl::start_renewal() {
  if (!policy.renewal) return;
  cancel_renewal();
  const std::uint64_t seq = renewal_seq;
  renewal_timer.expires_after(*policy.renewal);
  renewal_timer.async_wait([this, seq](const boost::system::error_code& ec) {
    if (!ec) renewal_tick(seq);
  });
}

void Forwarder::Impl::cancel_renewal() {
  ++renewal_seq;
  renewal_timer.cancel();
}

void Forwarder::Impl::renewal_tick(std::uint64_t seq) {
  if (seq != renewal_seq) return;
  renewal_timer.expires_after(*policy.renewal);
  renewal_timer.async_wait([this, seq](const boost::system::error_code& ec) {
    if (!ec) renewal_tick(seq);
  });
  renew_now();
}

void Forwarder::Impl::renew_now() {
  auto tables = store.snapshot();
  if (!tables->race_data || tables->is_historical) return;
  std::shared_ptr<TracTracLiveUpdater> current;
  {
    std::lock_guard lock(feed_mutex);
    current = feed;
  }
  // A feed still trying its addresses, or pausing after a failed round, is left to go on: a restart
  // would send it back to the first address and never let it reach a later one.
  if (current && !current->is_connected()) return;
  std::optional<std::string> working;
  if (current) {
    const auto index = current->last_connected_index();
    if (index && *index < current->ws_uris().size()) working = current->ws_uris()[*index];
  }
  renewal_server = std::move(working);
  // The renewal's own stop and start messages are not news to the user.
  // The indicator hears of the renewal once, after it, not of the moment between stop and start.
  quiet = true;
  stop_live(true);
  start_live();
  renewal_server.reset();
  quiet = false;
  events.on_live_changed();
}

}  // namespace quaymark
