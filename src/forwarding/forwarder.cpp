#include "forwarding/forwarder.hpp"

#include <utility>

#include "forwarding/forwarder_impl.hpp"
#include "text/outside.hpp"

namespace quaymark {

Forwarder::Impl::Impl(ForwarderEvents events_in, std::vector<std::shared_ptr<MarkSink>> sinks_in,
                      ForwarderTimings timings_in, ForwarderPolicy policy_in)
    : loop(std::make_unique<EventLoop>("Forwarder")),
      events(std::move(events_in)),
      sinks(std::move(sinks_in)),
      timings(std::move(timings_in)),
      policy(policy_in),
      documents(policy.fetch_document, policy.kept_races),
      history_timer(loop->context()),
      poll_timer(loop->context()),
      heartbeat_timer(loop->context()),
      renewal_timer(loop->context()),
      grace_timer(loop->context()),
      pace_timer(loop->context()) {
  // A callback that is not given does nothing.
  if (!events.on_status) events.on_status = [](const std::string&) {};
  if (!events.on_marks_changed) events.on_marks_changed = [] {};
  if (!events.on_race_loaded) events.on_race_loaded = [](bool) {};
  if (!events.on_live_changed) events.on_live_changed = [] {};
  // Every feed change is looked at before the face hears of it, so that the state it then reads
  // already knows whether the new feed took over from a connected one.
  events.on_live_changed = [this, told = std::move(events.on_live_changed)] {
    note_live_state();
    told();
  };
  if (!events.on_heartbeat) events.on_heartbeat = [] {};
}

void Forwarder::Impl::shutdown() {
  call([this] {
    cancel_renewal();
    end_grace();
    stop_heartbeat();
    cancel_history_wait();
    cancel_poll();
    pace_timer.cancel();
    jobs.clear();
    cancel_trailing();
    stop_feed(true);
  });
  loop->stop_and_wait();
}

namespace {

// Each piece of outside text is cut where the message is made; this bounds whatever a library's
// error text may have echoed from a peer.
std::string bounded_message(const std::string& text) {
  constexpr std::size_t longest_message = 1000;
  return text.size() <= longest_message ? text : text::shown(text, longest_message);
}

}  // namespace

void Forwarder::Impl::report(const std::string& text) {
  if (quiet) return;
  // The feed's connects and losses each come with a report: the face reads the live state again
  // after each, so it is brought up to date first.
  note_live_state();
  events.on_status(bounded_message(text));
}

void Forwarder::Impl::report_problem(const std::string& text) {
  if (quiet) return;
  note_live_state();
  (events.on_problem ? events.on_problem : events.on_status)(bounded_message(text));
}

namespace {

bool same_feed(const std::weak_ptr<TracTracLiveUpdater>& a, const std::shared_ptr<TracTracLiveUpdater>& b) {
  // By owner: a weak pointer keeps its control block, so a later feed can never share it.
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

LiveState Forwarder::Impl::live_state() const {
  std::shared_ptr<TracTracLiveUpdater> current;
  bool in_grace = false;
  {
    std::lock_guard lock(feed_mutex);
    current = feed;
    in_grace = current && same_feed(grace_feed, current);
  }
  if (!current || !current->is_running()) return LiveState::not_live;
  if (current->is_connected() || in_grace) return LiveState::live;
  return LiveState::reconnecting;
}

void Forwarder::Impl::note_live_state() {
  std::shared_ptr<TracTracLiveUpdater> current;
  {
    std::lock_guard lock(feed_mutex);
    current = feed;
  }
  const bool connected = current && current->is_running() && current->is_connected();
  if (!same_feed(seen_feed, current)) {
    // A connected feed replaced at once by another (a renewal) keeps the indicator on live while
    // the new one connects; a stop in between (a load, the user's stop) does not.
    const bool took_over = seen_connected && current && current->is_running() && !connected;
    end_grace();
    if (took_over) {
      {
        std::lock_guard lock(feed_mutex);
        grace_feed = current;
      }
      const std::uint64_t seq = grace_seq;
      grace_timer.expires_after(timings.renewal_grace);
      grace_timer.async_wait([this, seq](const boost::system::error_code& ec) {
        if (ec || seq != grace_seq) return;
        end_grace();
        events.on_live_changed();
      });
    }
    seen_feed = current;
  } else if (connected) {
    end_grace();  // connected again: a later loss shows at once
  }
  seen_connected = connected;
}

void Forwarder::Impl::end_grace() {
  ++grace_seq;
  grace_timer.cancel();
  std::lock_guard lock(feed_mutex);
  grace_feed.reset();
}

void Forwarder::Impl::marks_changed() {
  events.on_marks_changed();
}

std::vector<std::shared_ptr<MarkSink>> Forwarder::Impl::available_sinks() const {
  std::vector<std::shared_ptr<MarkSink>> out;
  for (const auto& sink : sinks) {
    if (sink->available()) out.push_back(sink);
  }
  return out;
}

Forwarder::Forwarder(ForwarderEvents events, std::vector<std::shared_ptr<MarkSink>> sinks,
                     ForwarderTimings timings, ForwarderPolicy policy)
    : impl_(std::make_shared<Impl>(std::move(events), std::move(sinks), std::move(timings), policy)) {}

Forwarder::~Forwarder() {
  impl_->shutdown();
}

void Forwarder::open_race(OpenRequest request, Done done) {
  if (!done) done = [](OpenResult) {};
  impl_->loop->post([impl = impl_.get(), request = std::move(request), done = std::move(done)] {
    impl->open_race(request, done);
  });
}

void Forwarder::forward(bool go_live, Done done) {
  if (!done) done = [](OpenResult) {};
  impl_->loop->post(
      [impl = impl_.get(), go_live, done = std::move(done)] { impl->forward(go_live, true, done); });
}

void Forwarder::cancel_load() {
  impl_->loop->post([impl = impl_.get()] { impl->cancel_load(); });
}

void Forwarder::push_course() {
  impl_->loop->post([impl = impl_.get()] {
    // A new link has not heard the course: the push announces it again.
    impl->course_created = false;
    impl->queue_push({});
  });
}

void Forwarder::choose_class(std::optional<std::string> class_id) {
  impl_->loop->post([impl = impl_.get(), class_id = std::move(class_id)] {
    if (!impl->select_class(class_id)) return;
    impl->report_course(*impl->store.snapshot());
    impl->queue_push({});
  });
}

void Forwarder::stop_race_feed(std::function<void()> then) {
  impl_->loop->post([impl = impl_.get(), then = std::move(then)] {
    impl->cancel_renewal();
    impl->stop_live(false);
    if (then) then();
  });
}

void Forwarder::renew_feed() {
  impl_->loop->post([impl = impl_.get()] {
    {
      // Never starts a feed that is not running.
      std::lock_guard lock(impl->feed_mutex);
      if (!impl->feed) return;
    }
    impl->renew_now();
  });
}

void Forwarder::start_heartbeat() {
  impl_->loop->post([impl = impl_.get()] { impl->start_heartbeat(); });
}

void Forwarder::stop_heartbeat() {
  impl_->loop->post([impl = impl_.get()] { impl->stop_heartbeat(); });
}

bool Forwarder::load_race(const std::string& link, std::optional<std::string> class_id) {
  std::promise<bool> loaded;
  auto result = loaded.get_future();
  impl_->loop->post([impl = impl_.get(), link, class_id = std::move(class_id), &loaded] {
    impl->load(link, [impl, class_id, &loaded](bool ok) {
      if (ok) {
        if (class_id) impl->select_class(class_id);
        impl->report_course(*impl->store.snapshot());
      }
      loaded.set_value(ok);
    });
  });
  return result.get();
}

void Forwarder::set_selected_class(std::optional<std::string> class_id) {
  impl_->call([&] {
    if (impl_->select_class(std::move(class_id))) impl_->report_course(*impl_->store.snapshot());
  });
}

int Forwarder::push_marks() {
  std::promise<int> sent;
  auto result = sent.get_future();
  impl_->loop->post([impl = impl_.get(), &sent] { impl->queue_push([&sent](int n) { sent.set_value(n); }); });
  return result.get();
}

bool Forwarder::start_live() {
  return impl_->call([&] { return impl_->start_live(); });
}

void Forwarder::stop_live(bool silent) {
  impl_->call([&] { impl_->stop_live(silent); });
  impl_->sync();  // the stop's last report is queued behind the feed's own
}

void Forwarder::report_position(std::string_view uuid, double lat, double lon,
                                std::optional<std::uint64_t> timestamp_ms) {
  impl_->on_position(uuid, lat, lon, timestamp_ms);
  impl_->sync();  // the hand-over's batch is taken on the loop before this returns
}

void Forwarder::report_history_loaded(int seq_type) {
  impl_->call([&] { impl_->on_history_loaded(seq_type); });
}

void Forwarder::end_history_wait() {
  impl_->call([&] { impl_->ensure_history_loaded(); });
}

void Forwarder::poll_course_now() {
  std::promise<void> polled;
  auto result = polled.get_future();
  impl_->loop->post([impl = impl_.get(), &polled] { impl->poll_course([&polled] { polled.set_value(); }); });
  result.get();
}

void Forwarder::sync() {
  impl_->sync();
}

std::optional<LiveMark> Forwarder::tracked_mark(std::string_view uuid) {
  return impl_->call([&]() -> std::optional<LiveMark> {
    const LiveMark* mark = impl_->live.find(uuid);
    if (mark == nullptr) return std::nullopt;
    return *mark;
  });
}

const RaceStore& Forwarder::race() const {
  return impl_->store;
}
bool Forwarder::is_live() const {
  return impl_->is_live();
}
LiveState Forwarder::live_state() const {
  return impl_->live_state();
}
bool Forwarder::marks_history_loaded() const {
  return impl_->history_loaded.load();
}
int Forwarder::course_change_count() const {
  return impl_->change_count.load();
}
bool Forwarder::marks_loaded_timer_pending() const {
  return impl_->history_pending.load();
}
bool Forwarder::course_poll_pending() const {
  return impl_->poll_pending.load();
}
bool Forwarder::heartbeat_running() const {
  return impl_->heartbeat_on.load();
}

}  // namespace quaymark
