// Forwarder: runs the whole flow once for both faces — load, push, the live feed, the course watch,
// the heartbeat and (for the window) the feed's renewal — on one event loop, feeding every output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwarding/document_source.hpp"
#include "forwarding/mark_sink.hpp"
#include "forwarding/race_store.hpp"
#include "tractrac/feed/live_updater.hpp"

namespace quaymark {

// Intervals of the flow; the defaults are the program's, tests pass shorter ones.
struct ForwarderTimings {
  std::chrono::duration<double> history_wait{8.0};
  std::chrono::duration<double> course_poll_interval{30.0};
  double min_live_send_interval_s = 1.0;
  std::chrono::milliseconds pace{50};
  double document_timeout_s = 10.0;  // connection set-up and each wait for data of a download
  std::size_t document_max_bytes = DEFAULT_MAX_BODY_BYTES;  // a larger document is refused
  double document_deadline_s = DEFAULT_DEADLINE_S;          // the whole of one download
  std::chrono::milliseconds heartbeat{5000};
  // A connected feed that is restarted (the window's renewal) still counts as live for this long
  // while it connects again, so that a renewal does not flash "reconnecting".
  std::chrono::milliseconds renewal_grace{2000};
  LiveUpdaterOptions feed;  // passed to every feed the forwarder starts

  // The bounds of each download of the document, the load's and the course poll's.
  DownloadLimits document_limits() const {
    return {document_timeout_s, document_max_bytes, document_deadline_s};
  }
};

// What differs between the faces. The window renews the live feed every 5 s; the tool does not.
struct ForwarderPolicy {
  std::optional<std::chrono::milliseconds> renewal;
  // The tool sends the document's course before it goes live; the window goes live at once and
  // pushes beside it.
  bool push_before_live = false;
  // Where documents of http links come from: the download unless set (a replay gives its own).
  DocumentFetch fetch_document;
  // The folder of the copies kept of downloaded documents, standing in when a download fails;
  // empty: none are kept.
  std::filesystem::path kept_races;
};

// What the live feed is doing, as the live indicator shows it.
enum class LiveState {
  not_live,      // no feed running
  reconnecting,  // a feed is running but has no connection: connecting, or pausing between rounds
  live,          // a feed is running and connected (or is a renewal reconnecting within its grace)
};

// Reports of the forwarder, all called on its own thread; a face posts them where it needs them.
struct ForwarderEvents {
  std::function<void(const std::string&)> on_status;
  std::function<void()> on_marks_changed;
  // After every load that `open_race` started, once the race (and its class) is in place.
  std::function<void(bool loaded)> on_race_loaded;
  // The live feed was started or stopped, or a renewal's grace ended (the live indicator reads
  // live_state(); the feed's connects and losses each come with a status text, after which it
  // reads it again).
  std::function<void()> on_live_changed;
  // Every output was sent its heartbeat.
  std::function<void()> on_heartbeat;
  // A status text that tells of a failure or a fault of the race (a load that failed, a course
  // that names nothing). When not set, such texts go to on_status like any other.
  std::function<void(const std::string&)> on_problem;
};

// What `open_race` does around the load.
struct OpenRequest {
  std::string link;
  // Selected after a successful load; with `only_known_class`, only when it is a class of the race.
  std::optional<std::string> class_id;
  bool only_known_class = true;
  // The window replaces a running race: its feed is stopped once the new race has loaded. A load
  // that fails or is cancelled leaves the running race as it was, live.
  bool stop_live_first = false;
  bool go_live = true;  // start the feed after the load (never for an archived race)
  bool push = true;     // push the course after the load
  // A good download is kept as the race's offline copy; not for a document that did not come
  // from the race's server now (a replay's).
  bool keep_copy = true;
};

// The result of one `open_race`: whether the race loaded, and the marks its push sent.
struct OpenResult {
  bool loaded = false;
  int pushed = 0;
};

class Forwarder {
 public:
  using Done = std::function<void(OpenResult)>;

  // `sinks` are the outputs, fixed for the forwarder's life; each may be unavailable at times.
  Forwarder(ForwarderEvents events, std::vector<std::shared_ptr<MarkSink>> sinks,
            ForwarderTimings timings = {}, ForwarderPolicy policy = {});
  ~Forwarder();  // stops the feed, the timers and the loop
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // --- The flow. Each returns at once; the work runs on the forwarder's thread, in call order. ---
  // Loads (downloading on a worker), selects the class, starts the feed and the renewal, pushes.
  // `done` is called on the forwarder's thread once the push has ended (or the load failed).
  void open_race(OpenRequest request, Done done = {});
  // Abandons the loads under way ("Load cancelled."): each ends as failed at once, and its
  // download's result, when it comes, is dropped. Nothing when no load is under way.
  void cancel_load();
  // Sends the course again, announcing it anew (for a new or changed Expedition link).
  void push_course();
  // What open_race does once the race is in: starts the feed (not for an archived race) and, by
  // policy, its renewal, then pushes. For a face that loads step by step.
  void forward(bool go_live, Done done = {});
  // Selects a class and pushes its course (nothing when it is already selected).
  void choose_class(std::optional<std::string> class_id);
  // Stops the feed and the renewal ("Live updates stopped."), then calls `then` on the
  // forwarder's thread, so that a face's own text about it follows the stop's report.
  void stop_race_feed(std::function<void()> then = {});
  // Restarts a connected feed at once, quietly, as its renewal does: its next client is made now.
  void renew_feed();
  // The heartbeat of every output, now and then every 5 s, until stopped.
  void start_heartbeat();
  void stop_heartbeat();

  // --- The same steps one at a time, waiting for their end: for the tool and for tests. Never
  // call them from inside a callback of this forwarder. ---
  // Loads, selects `class_id` when given (any id), and says what is wrong with its course.
  bool load_race(const std::string& link, std::optional<std::string> class_id = std::nullopt);
  void set_selected_class(std::optional<std::string> class_id);  // no push
  int push_marks();                                              // the marks sent
  bool start_live();
  void stop_live(bool silent = false);
  // Hands a feed report to the forwarder as the feed thread does, and returns once the loop has
  // handled it.
  void report_position(std::string_view uuid, double lat, double lon,
                       std::optional<std::uint64_t> timestamp_ms);
  void report_history_loaded(int seq_type);
  void end_history_wait();  // what the history timer does when it fires
  void poll_course_now();   // what the course poll timer does when it fires (waits for the poll)
  // Waits until everything asked of the forwarder so far has been handled.
  void sync();
  // The tracker's state of a mark once everything asked so far has been handled; none for a mark
  // the loaded race does not have.
  std::optional<LiveMark> tracked_mark(std::string_view uuid);

  // --- Readers, from any thread ---
  const RaceStore& race() const;
  bool is_live() const;
  LiveState live_state() const;
  bool marks_history_loaded() const;
  int course_change_count() const;
  bool marks_loaded_timer_pending() const;
  bool course_poll_pending() const;
  bool heartbeat_running() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quaymark
