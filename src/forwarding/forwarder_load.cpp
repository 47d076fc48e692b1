// Loading a race and switching its class.
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "forwarding/forwarder_impl.hpp"
#include "platform/threads.hpp"
#include "text/outside.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {

void Forwarder::Impl::open_race(const OpenRequest& request, Done done) {
  // A running race is stopped only once its successor is in hand: a mistyped link, a missing
  // document or a cancelled download leaves it live.
  std::function<void()> before_publish;
  if (request.stop_live_first) {
    before_publish = [this] {
      cancel_renewal();
      stop_live(false);
    };
  }
  load(
      request.link,
      [this, request, done = std::move(done)](bool ok) {
        auto tables = store.snapshot();
        if (ok && request.class_id &&
            (!request.only_known_class || tables->classes->contains(*request.class_id))) {
          select_class(request.class_id);
        }
        if (ok) report_course(*store.snapshot());
        events.on_race_loaded(ok);
        if (!ok) {
          done(OpenResult{false, 0});
          return;
        }
        forward(request.go_live, request.push, std::move(done));
      },
      std::move(before_publish), request.keep_copy);
}

void Forwarder::Impl::forward(bool go_live, bool push, Done done) {
  auto go = [this, go_live] {
    if (go_live && !store.is_historical()) {
      start_live();
      start_renewal();
    }
  };
  if (!push) {
    go();
    done(OpenResult{true, 0});
    return;
  }
  if (!policy.push_before_live) go();
  queue_push([go, after = policy.push_before_live, done = std::move(done)](int sent) {
    if (after) go();
    done(OpenResult{true, sent});
  });
}

void Forwarder::Impl::load(const std::string& link, std::function<void(bool)> then,
                           std::function<void()> before_publish, bool keep_copy) {
  // A file the user named is read from disk; a viewer link's target never is.
  const std::optional<std::string> local = local_document_url(link);
  std::optional<std::string> url = local ? local : parse_tractrac_url(link);
  if (!url) {
    report_problem("Could not extract a race JSON URL from the provided URL.");
    then(false);
    return;
  }
  report("Fetching race data…");
  auto pending = std::make_shared<PendingLoad>();
  pending->then = std::move(then);
  pending->before_publish = std::move(before_publish);
  loads.push_back(pending);
  // The download blocks, so it runs on a worker; reading the document there too keeps a large
  // race from holding up live positions.
  std::weak_ptr<Impl> weak = weak_from_this();
  BackgroundThread::start(
      "RaceLoad", [weak, url = *url, named_file = local.has_value(), keep_copy, source = documents,
                   limits = timings.document_limits(), pending = std::move(pending)]() mutable {
        std::shared_ptr<RaceTables> tables;
        std::optional<std::string> notice;
        const std::string error = failure_of([&] {
          FetchedBody fetched = source.fetch(url, named_file, limits);
          tables = RaceStore::read_race(RaceDocument::parse_in_place(fetched.body), url);
          notice = std::move(fetched.offline_notice);
          // A good download is kept for the day the next one fails; a failure to keep is no news.
          if (!notice && keep_copy) source.keep(url, tables->race_name, fetched.body);
        });
        if (!error.empty()) tables.reset();
        if (auto self = weak.lock()) {
          pending->notice = std::move(notice);
          self->loop->post(
              [impl = self.get(), pending = std::move(pending), tables = std::move(tables),
               error = std::move(error)]() mutable { impl->finish_load(pending, std::move(tables), error); });
        }
      });
}

std::string Forwarder::Impl::failure_of(const std::function<void()>& work) {
  try {
    work();
    return {};
  } catch (const std::bad_alloc&) {
    return out_of_memory_text();
  } catch (const std::exception& e) {
    return *e.what() != '\0' ? std::string(e.what()) : std::string("unknown error");
  } catch (...) {
    return "unknown error";
  }
}

void Forwarder::Impl::cancel_load() {
  if (loads.empty()) return;
  std::vector<std::shared_ptr<PendingLoad>> abandoned;
  abandoned.swap(loads);
  report("Load cancelled.");
  for (const auto& pending : abandoned) {
    pending->abandoned = true;
    pending->then(false);
  }
}

void Forwarder::Impl::finish_load(const std::shared_ptr<PendingLoad>& pending,
                                  std::shared_ptr<RaceTables> tables, const std::string& error) {
  // A cancelled load was answered when it was cancelled; what its download brought is dropped.
  if (pending->abandoned) return;
  std::erase(loads, pending);
  if (!tables) {
    report_problem("Failed to fetch race JSON: " + error);
    pending->then(false);
    return;
  }
  if (!pending->before_publish) {
    publish(tables, pending->then, pending->notice);
    return;
  }
  pending->before_publish();
  // The new race follows the stop's last report, so the status line tells them in order.
  loop->post([this, tables = std::move(tables), then = pending->then, notice = pending->notice] {
    publish(tables, then, notice);
  });
}

void Forwarder::Impl::publish(const std::shared_ptr<RaceTables>& tables,
                              const std::function<void(bool)>& then,
                              const std::optional<std::string>& notice) {
  live.reset(*tables->marks);
  const LoadCounts counts = store.publish_race(tables, live.snapshot());
  const std::string race_key = tables->race_json_url.value_or(std::string());
  for (const auto& sink : sinks) sink->race_loaded(race_key);
  course_created = false;
  change_count.store(0);
  history_loaded.store(false);
  cancel_poll();
  cancel_history_wait();
  cancel_trailing();
  cancel_jobs();

  const std::string marks = std::to_string(tables->marks->size());
  const std::string boats = std::to_string(tables->boats);
  // The full name stays in the tables and the files; the status line shows its head.
  const std::string name = text::shown(tables->race_name);
  if (tables->is_historical) {
    report("Loaded: " + name + " — " + marks + " marks, " + boats + " boats (historical race: " +
           std::to_string(counts.with_position) + " marks have positions; " + std::to_string(counts.dynamic) +
           " dynamic marks need a live WebSocket feed which is no longer available for this archived event)");
  } else {
    report("Loaded: " + name + " — " + marks + " marks (" + std::to_string(counts.static_with_position) +
           " static, " + std::to_string(counts.dynamic) + " need live feed), " + boats + " boats");
  }
  // Said after the race's line, so that it is what the status line shows last.
  if (notice) report_problem(*notice);
  for (const auto& line : duplicate_mark_texts(tables->duplicate_marks)) report_problem(line);
  marks_changed();
  then(true);
}

bool Forwarder::Impl::select_class(std::optional<std::string> class_id) {
  if (!store.select_class(std::move(class_id))) return false;
  // The next push announces the course again.
  course_created = false;
  marks_changed();
  return true;
}

void Forwarder::Impl::report_course(const RaceTables& tables) {
  if (auto text = course_problem_text(tables.control_points->size(), tables.missing_control_points))
    report_problem(*text);
}

}  // namespace quaymark
