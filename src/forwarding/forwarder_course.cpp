// The course watch: the race document polled every 30 s while the feed runs, and a changed course
// taken over and sent under its new name.
#include <utility>

#include "forwarding/course_watch.hpp"
#include "forwarding/forwarder_impl.hpp"
#include "platform/threads.hpp"

namespace quaymark {

void Forwarder::Impl::schedule_poll(bool replace_pending, std::optional<std::uint64_t> epoch) {
  if (epoch && *epoch != poll_epoch) return;
  if (poll_pending.load() && !replace_pending) return;
  // At most one poll is pending: a new one takes the place of the old.
  const std::uint64_t seq = ++poll_seq;
  poll_pending = true;
  poll_timer.expires_after(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timings.course_poll_interval));
  poll_timer.async_wait([this, seq](const boost::system::error_code& ec) {
    if (ec || seq != poll_seq) return;
    poll_pending = false;
    poll_course({});
  });
}

void Forwarder::Impl::cancel_poll() {
  ++poll_seq;
  ++poll_epoch;
  poll_pending = false;
  poll_timer.cancel();
}

void Forwarder::Impl::poll_course(std::function<void()> done) {
  if (!done) done = [] {};
  const std::uint64_t epoch = poll_epoch;
  auto tables = store.snapshot();
  // Not live: the chain ends here, and the next start of the feed begins a new one.
  if (!tables->race_json_url || !is_live()) {
    done();
    return;
  }
  std::weak_ptr<Impl> weak = weak_from_this();
  BackgroundThread::start("CoursePoll", [weak, url = *tables->race_json_url, generation = tables->generation,
                                         epoch, source = documents, limits = timings.document_limits(),
                                         done = std::move(done)]() mutable {
    std::shared_ptr<const RaceTables> fresh;
    const std::string error = failure_of([&] {
      // Read here, off the loop, as a load reads a document.
      // Only a load from a file the user named gives a file:// link to poll (a viewer link's
      // file target fails its load), so such a race reads its file again.
      const bool named_file = url.starts_with("file://");
      fresh =
          RaceStore::read_race(RaceDocument::parse(source.fetch(url, named_file, limits, false).body), url);
    });
    if (!error.empty()) fresh.reset();
    if (auto self = weak.lock()) {
      self->loop->post([impl = self.get(), generation, epoch, fresh = std::move(fresh),
                        error = std::move(error), done = std::move(done)]() mutable {
        impl->finish_poll(generation, epoch, std::move(fresh), error, std::move(done));
      });
    }
  });
}

void Forwarder::Impl::finish_poll(std::uint64_t generation, std::uint64_t epoch,
                                  std::shared_ptr<const RaceTables> fresh, const std::string& error,
                                  std::function<void()> done) {
  auto current = store.snapshot();
  // A poll that outlived its race reports nothing and ends its chain.
  if (current->generation != generation) {
    done();
    return;
  }
  if (!fresh) {
    report_problem("Course poll failed: " + error);
    schedule_poll(true, epoch);
    done();
    return;
  }
  const std::vector<boost::json::value> control_points =
      route_control_points(*fresh->race_data, current->selected_class_id);
  if (!is_course_change(*current->control_points, control_points)) {
    schedule_poll(true, epoch);
    done();
    return;
  }
  const int number = change_count.fetch_add(1) + 1;
  const std::string name = course_name(number);
  auto changed = store.take_course_change(fresh);
  live.add_new(*changed->marks);
  store.publish_positions(live.snapshot());
  report("Course change detected → " + name);
  report_course(*changed);
  schedule_poll(true, epoch);
  queue_change(std::move(changed), name, std::move(done));
}

}  // namespace quaymark
