// Sending to the outputs: pushes and course changes, one at a time and paced, and the heartbeat.
#include <exception>
#include <utility>

#include "forwarding/course_watch.hpp"
#include "forwarding/forwarder_impl.hpp"

namespace quaymark {

namespace {

// An output that throws costs only that send: a job left half-run would hold up every later push.
template <class Send>
SinkError guarded(Send&& send) {
  try {
    return send();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error in an output");
  }
}

}  // namespace

void Forwarder::Impl::queue_push(std::function<void(int)> done) {
  // At most one push: a new one takes the place of the one under way and of any still waiting,
  // so a burst of loads or class switches costs Expedition one paced push, not one each.
  cancel_pushes();
  auto job = std::make_shared<SendJob>();
  job->done = done ? std::move(done) : [](int) {};
  jobs.push_back(std::move(job));
  if (!running_job) start_next_job();
}

void Forwarder::Impl::cancel_pushes() {
  std::deque<std::shared_ptr<SendJob>> kept;
  std::deque<std::shared_ptr<SendJob>> dropped;
  for (auto& job : jobs) (job->change ? kept : dropped).push_back(std::move(job));
  jobs.swap(kept);
  if (running_job && !running_job->change) {
    running_job->cancelled = true;
    dropped.push_front(std::move(running_job));
    pace_timer.cancel();
  }
  // Their callers hear how many marks went out before the stop; no summary is reported.
  for (const auto& job : dropped) job->done(job->sent);
}

void Forwarder::Impl::queue_change(std::shared_ptr<const RaceTables> tables, std::string name,
                                   std::function<void()> done) {
  auto job = std::make_shared<SendJob>();
  job->change = true;
  job->tables = std::move(tables);
  job->course_name = std::move(name);
  job->done = [done = std::move(done)](int) {
    if (done) done();
  };
  jobs.push_back(std::move(job));
  if (!running_job) start_next_job();
}

void Forwarder::Impl::cancel_jobs() {
  std::deque<std::shared_ptr<SendJob>> dropped;
  dropped.swap(jobs);
  if (running_job) {
    running_job->cancelled = true;
    dropped.push_front(std::move(running_job));
    pace_timer.cancel();
  }
  // Their callers hear how many marks went out before the stop; no summary is reported.
  for (const auto& job : dropped) job->done(job->sent);
}

void Forwarder::Impl::start_next_job() {
  while (!jobs.empty()) {
    std::shared_ptr<SendJob> job = std::move(jobs.front());
    jobs.pop_front();
    if (prepare_job(*job)) {
      running_job = job;
      step(std::move(job));
      return;
    }
  }
  running_job.reset();
}

// What a job sends is chosen when its turn comes, from the race as it stands then. False when
// nothing is to be sent at all (no output available).
bool Forwarder::Impl::prepare_job(SendJob& job) {
  job.sinks = available_sinks();
  if (job.change) {
    job.kind = PushKind::change;
    job.announce = true;  // every change is announced, whatever was announced before
    if (job.sinks.empty()) {
      marks_changed();
      job.done(0);
      return false;
    }
    job.marks = *job.tables->course;
    job.route = *job.tables->route;
    return true;
  }
  auto tables = store.snapshot();
  // A route that names nothing gives an empty course: sending every mark instead would put the
  // wrong marks in Expedition without a word.
  const bool from_course = !tables->course->empty() || tables->course_unresolved();
  if (job.sinks.empty()) {
    for (const auto& sink : sinks) {
      if (const std::string text = sink->unavailable_text(); !text.empty()) report(text);
    }
    job.done(0);
    return false;
  }
  job.kind = from_course ? PushKind::course : PushKind::all_marks;
  job.course_name = course_name(0);
  // Only the first push after a load or class change announces the course.
  job.announce = !course_created && !tables->course_unresolved();
  course_created = course_created || job.announce;
  job.marks = from_course ? *tables->course : RaceStore::sorted_marks(*tables->marks);
  if (from_course) {
    job.route = *tables->route;
  } else {
    // Every mark, each for itself: no two are one control point.
    for (std::size_t i = 0; i < job.marks.size(); ++i) job.route.push_back(RouteMark{job.marks[i], i});
  }
  return true;
}

SinkCourse Forwarder::Impl::sink_course(const SendJob& job) const {
  SinkCourse course{job.course_name, job.kind, {}, {}};
  course.route.reserve(job.route.size());
  course.rounding.reserve(job.route.size());
  for (const auto& [mark, rounding] : job.route) {
    const MarkPosition pos = live.position(mark->uuid);
    if (!pos.has_position()) continue;
    course.route.push_back(SinkMark{mark->uuid, mark->display_name, *pos.lat, *pos.lon});
    course.rounding.push_back(rounding);
  }
  return course;
}

void Forwarder::Impl::step(std::shared_ptr<SendJob> job) {
  if (job->next == 0 && !job->begun) {
    job->begun = true;
    const SinkCourse course = sink_course(*job);
    bool announced = false;
    for (const auto& sink : job->sinks) {
      if (auto error = guarded([&] { return sink->begin_course(course, job->announce); })) {
        report(*error);
      } else {
        announced = true;
      }
    }
    if (job->announce && announced) return pace_then_step(std::move(job));
  }
  while (job->next < job->marks.size()) {
    const auto& mark = job->marks[job->next++];
    const MarkPosition pos = live.position(mark->uuid);
    if (!pos.has_position()) continue;
    const SinkMark outgoing{mark->uuid, mark->display_name, *pos.lat, *pos.lon};
    bool sent = false;
    for (const auto& sink : job->sinks) {
      if (auto error = guarded([&] { return sink->send_mark(outgoing); })) {
        report(*error);
      } else {
        sent = true;
      }
    }
    if (!sent) continue;  // a failed send is not counted and not paced
    live.record_sent(mark->uuid, *pos.lat, *pos.lon);
    ++job->sent;
    return pace_then_step(std::move(job));
  }
  finish_job(std::move(job));
}

void Forwarder::Impl::pace_then_step(std::shared_ptr<SendJob> job) {
  pace_timer.expires_after(timings.pace);
  pace_timer.async_wait([this, job = std::move(job)](const boost::system::error_code& ec) mutable {
    if (!ec && !job->cancelled) step(std::move(job));
  });
}

void Forwarder::Impl::finish_job(std::shared_ptr<SendJob> job) {
  running_job.reset();
  const SinkCourse course = sink_course(*job);
  for (const auto& sink : job->sinks) {
    if (auto error = guarded([&] { return sink->end_course(course); })) report(*error);
  }
  for (const auto& sink : job->sinks) report(sink->summary_text(job->sent, job->kind, job->course_name));
  if (job->change) marks_changed();
  job->done(job->sent);
  start_next_job();
}

void Forwarder::Impl::start_heartbeat() {
  heartbeat_on = true;
  heartbeat_tick(++heartbeat_seq);
}

void Forwarder::Impl::stop_heartbeat() {
  heartbeat_on = false;
  ++heartbeat_seq;
  heartbeat_timer.cancel();
}

void Forwarder::Impl::heartbeat_tick(std::uint64_t seq) {
  if (seq != heartbeat_seq) return;
  for (const auto& sink : sinks) {
    guarded([&] {
      sink->heartbeat();
      return SinkError{};
    });
  }
  events.on_heartbeat();
  heartbeat_timer.expires_after(timings.heartbeat);
  heartbeat_timer.async_wait([this, seq](const boost::system::error_code& ec) {
    if (!ec) heartbeat_tick(seq);
  });
}

}  // namespace quaymark
