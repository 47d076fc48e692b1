// The forwarder's state and steps. Everything here runs on the forwarder's own thread but the
// atomics and the feed pointer, which the readers of other threads look at, and the hand-over of
// live reports (on_position, into `moves`), which runs on the feed thread. Only this thread calls
// the outputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/asio_timer.hpp"

#include "forwarding/forwarder.hpp"
#include "forwarding/live_marks.hpp"
#include "forwarding/pending_moves.hpp"
#include "platform/event_loop.hpp"

namespace quaymark {

// One sending of marks: a push (course "TT") or a course change, paced step by step.
struct SendJob {
  bool change = false;                       // a course change rather than a push
  std::shared_ptr<const RaceTables> tables;  // for a change: the tables it took over
  std::string course_name;
  std::function<void(int)> done;

  // Filled when the job starts.
  PushKind kind = PushKind::course;
  bool announce = false;
  MarkList marks;                // what the job sends, each mark once
  std::vector<RouteMark> route;  // the course the outputs are told: route order, laps included
  std::vector<std::shared_ptr<MarkSink>> sinks;
  bool begun = false;  // the outputs were told the course
  std::size_t next = 0;
  int sent = 0;
  bool cancelled = false;
};

// One download of the race document under way; a cancel abandons it.
struct PendingLoad {
  std::function<void(bool)> then;
  // Runs once the new race is in hand, before it replaces the old one.
  std::function<void()> before_publish;
  bool abandoned = false;
  std::optional<std::string> notice;  // set by the worker before it hands the race over
};

struct Forwarder::Impl : std::enable_shared_from_this<Impl> {
  Impl(ForwarderEvents events, std::vector<std::shared_ptr<MarkSink>> sinks, ForwarderTimings timings,
       ForwarderPolicy policy);

  // Declared first, so it is destroyed last: the timers below live on its io_context.
  std::unique_ptr<EventLoop> loop;
  ForwarderEvents events;
  std::vector<std::shared_ptr<MarkSink>> sinks;
  ForwarderTimings timings;
  ForwarderPolicy policy;
  DocumentSource documents;
  RaceStore store;
  LiveMarks live;      // loop-only: every mark's live state
  PendingMoves moves;  // live reports on their way from the feed thread

  bool quiet = false;           // a renewal is under way: its own reports are not news
  bool course_created = false;  // "TT" announced since the load or class change
  std::atomic<bool> history_loaded{false};
  std::atomic<int> change_count{0};

  boost::asio::steady_timer history_timer;
  std::uint64_t history_seq = 0;
  std::atomic<bool> history_pending{false};

  boost::asio::steady_timer poll_timer;
  std::uint64_t poll_seq = 0;
  std::uint64_t poll_epoch = 0;  // bumped by every cancel: a poll under way then starts no new chain
  std::atomic<bool> poll_pending{false};

  boost::asio::steady_timer heartbeat_timer;
  std::uint64_t heartbeat_seq = 0;
  std::atomic<bool> heartbeat_on{false};

  boost::asio::steady_timer renewal_timer;
  std::uint64_t renewal_seq = 0;
  // The address that worked, which the feed a renewal starts tries first.
  std::optional<std::string> renewal_server;

  mutable std::mutex feed_mutex;  // guards only the pointers, so is_live never waits
  std::shared_ptr<TracTracLiveUpdater> feed;
  // The feed that took over from a connected one and counts as live while it connects again.
  std::weak_ptr<TracTracLiveUpdater> grace_feed;
  std::shared_ptr<bool> feed_muted;  // set when the feed is stopped silently; loop-only

  // What the last look at the feed saw (loop-only): which feed, and whether it was connected.
  std::weak_ptr<TracTracLiveUpdater> seen_feed;
  bool seen_connected = false;
  boost::asio::steady_timer grace_timer;
  std::uint64_t grace_seq = 0;

  std::vector<std::shared_ptr<PendingLoad>> loads;  // downloads under way, loop-only

  // Moves held back by a mark's send limit, each waiting for the limit to pass: mark id → timer.
  std::unordered_map<std::string, std::shared_ptr<boost::asio::steady_timer>> trailing;

  std::deque<std::shared_ptr<SendJob>> jobs;
  std::shared_ptr<SendJob> running_job;  // the one sending now, if any
  boost::asio::steady_timer pace_timer;

  // Runs `work` (a download and read of a document, on a worker) and gives the text of its failure,
  // or "" when it succeeded: the one wording of a failed load and a failed poll.
  static std::string failure_of(const std::function<void()>& work);

  // --- Running on the loop ---
  template <class F>
  auto call(F work) -> decltype(work()) {
    using R = decltype(work());
    if (loop->is_current()) return work();
    std::promise<R> promise;
    auto result = promise.get_future();
    loop->post([&] {
      if constexpr (std::is_void_v<R>) {
        work();
        promise.set_value();
      } else {
        promise.set_value(work());
      }
    });
    return result.get();
  }
  void sync() {
    call([] {});
  }
  void shutdown();

  void report(const std::string& text);
  void report_problem(const std::string& text);
  void marks_changed();
  std::vector<std::shared_ptr<MarkSink>> available_sinks() const;

  // Loading (forwarder_load.cpp).
  void open_race(const OpenRequest& request, Done done);
  void forward(bool go_live, bool push, Done done);
  // `keep_copy`: a good download is kept (OpenRequest::keep_copy).
  void load(const std::string& link, std::function<void(bool)> then,
            std::function<void()> before_publish = {}, bool keep_copy = true);
  void finish_load(const std::shared_ptr<PendingLoad>& pending, std::shared_ptr<RaceTables> tables,
                   const std::string& error);
  void publish(const std::shared_ptr<RaceTables>& tables, const std::function<void(bool)>& then,
               const std::optional<std::string>& notice = std::nullopt);
  void cancel_load();
  bool select_class(std::optional<std::string> class_id);
  // Says which control points of the selected class's course name nothing, if any do.
  void report_course(const RaceTables& tables);

  // Sending (forwarder_send.cpp).
  void queue_push(std::function<void(int)> done);
  void queue_change(std::shared_ptr<const RaceTables> tables, std::string name, std::function<void()> done);
  void start_next_job();
  // A new race: what is still to be sent of the old one is dropped.
  void cancel_jobs();
  // Drops the push under way and those waiting (course changes stay).
  void cancel_pushes();
  bool prepare_job(SendJob& job);
  void step(std::shared_ptr<SendJob> job);
  void finish_job(std::shared_ptr<SendJob> job);
  void pace_then_step(std::shared_ptr<SendJob> job);
  void heartbeat_tick(std::uint64_t seq);
  void start_heartbeat();
  void stop_heartbeat();

  // The live feed (forwarder_live.cpp).
  bool start_live();
  void stop_live(bool silent);
  void stop_feed(bool silent);
  bool is_live() const;
  // The live state (forwarder.cpp), from any thread; note_live_state looks at the feed after each
  // report and feed change, on the loop, and gives a feed that replaced a connected one its grace.
  LiveState live_state() const;
  void note_live_state();
  void end_grace();
  // Runs on the feed thread: reads only the published tables, and hands a mark's report to the
  // loop (one wake-up per batch).
  void on_position(std::string_view uuid, double lat, double lon, std::optional<std::uint64_t> timestamp_ms);
  // On the loop: takes the waiting batch of reports through the tracker, sends each mark that is
  // to go out once, with its newest position, and publishes the positions.
  void take_moves();
  // A race was published or took a course change: the tracker follows its marks.
  void track_race(const RaceTables& tables, bool new_race);
  // Sends a moved mark to every available output and records what went out.
  void send_live(const TracTracMark& mark, double lat, double lon, double now);
  // The course as the outputs are told it, with the marks' positions now.
  SinkCourse sink_course(const SendJob& job) const;
  void on_history_loaded(int seq_type);
  // A held-back move goes out once its mark's limit allows, whether or not another report comes.
  void hold_back(const std::string& uuid, double wait_s, std::uint64_t generation);
  void send_trailing(const std::string& uuid, std::uint64_t generation);
  void cancel_trailing();
  void ensure_history_loaded();
  void arm_history_wait();
  void cancel_history_wait();
  void start_renewal();
  void cancel_renewal();
  void renew_now();  // the renewal's restart of a connected feed, out of its schedule
  void renewal_tick(std::uint64_t seq);

  // The course watch (forwarder_course.cpp).
  void schedule_poll(bool replace_pending, std::optional<std::uint64_t> epoch = std::nullopt);
  void cancel_poll();
  void poll_course(std::function<void()> done);
  void finish_poll(std::uint64_t generation, std::uint64_t epoch, std::shared_ptr<const RaceTables> fresh,
                   const std::string& error, std::function<void()> done);
};

}  // namespace quaymark
