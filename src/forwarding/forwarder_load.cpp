// Loading a race and switching its class.
#include <exception>
#include <new>
#include <utility>

#include "forwarding/forwarder_impl.hpp"
#include "platform/threads.hpp"
#include "text/outside.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {

void Forwarder::Impl::open_race(const OpenRequest& request, Done done) {
  if (request.stop_live_first) {
    cancel_renewal();
    stop_live(false);
    // The load starts behind the stop's last report, so the status line tells them in order.
    OpenRequest rest = request;
    rest.stop_live_first = false;
    loop->post([this, rest = std::move(rest), done = std::move(done)]() mutable {
      open_race(rest, std::move(done));
    });
    return;
  }
  load(request.link, [this, request, done = std::move(done)](bool ok) {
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
  });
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

void Forwarder::Impl::load(const std::string& link, std::function<void(bool)> then) {
  std::optional<std::string> url = parse_tractrac_url(link);
  if (!url) {
    report("Could not extract a race JSON URL from the provided URL.");
    then(false);
    return;
  }
  report("Fetching race data…");
  // The download blocks, so it runs on a worker; reading the document there too keeps a large
  // race from holding up live positions.
  std::weak_ptr<Impl> weak = weak_from_this();
  BackgroundThread::start(
      "RaceLoad", [weak, url = *url, limits = timings.document_limits(), then = std::move(then)]() mutable {
        std::shared_ptr<RaceTables> tables;
        std::string error;
        try {
          auto document = std::make_shared<const boost::json::value>(fetch_race_json(url, limits));
          tables = RaceStore::read_race(std::move(document), url);
        } catch (const std::bad_alloc&) {
          error = out_of_memory_text();
        } catch (const std::exception& e) {
          error = e.what();
          if (error.empty()) error = "unknown error";
        }
        if (auto self = weak.lock()) {
          self->loop->post([impl = self.get(), tables = std::move(tables), error = std::move(error),
                            then = std::move(then)]() mutable {
            impl->finish_load(std::move(tables), error, std::move(then));
          });
        }
      });
}

void Forwarder::Impl::finish_load(std::shared_ptr<RaceTables> tables, const std::string& error,
                                  std::function<void(bool)> then) {
  if (!tables) {
    report("Failed to fetch race JSON: " + error);
    then(false);
    return;
  }
  const LoadCounts counts = store.publish_race(tables);
  for (const auto& sink : sinks) sink->race_loaded();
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
  for (const auto& line : duplicate_mark_texts(tables->duplicate_marks)) report(line);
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
    report(*text);
}

}  // namespace quaymark
