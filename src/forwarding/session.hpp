// TracTracSession: the one loaded race, its course and class, the push to Expedition, the live
// positions and the course change watch.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json.hpp>

#include "outputs/expedition/udp_sender.hpp"
#include "platform/threads.hpp"
#include "tractrac/feed/live_updater.hpp"
#include "tractrac/document/race_document.hpp"

namespace quaymark {

// Intervals of the session; the defaults are the program's, tests pass shorter ones.
struct SessionTimings {
  std::chrono::duration<double> history_wait{8.0};
  std::chrono::duration<double> course_poll_interval{30.0};
  double min_live_send_interval_s = 1.0;
  std::chrono::milliseconds pace{50};
  double document_timeout_s = 10.0;  // connection set-up and each wait for data of a download
  TracTracLiveUpdater::Options feed;  // passed to every feed the session starts
};

// A mark's position fields read as one consistent set.
struct MarkPosition {
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<double> last_update;
  bool has_position() const { return lat.has_value() && lon.has_value(); }
};

class TracTracSession : public std::enable_shared_from_this<TracTracSession> {
 public:
  using StatusCallback = std::function<void(const std::string&)>;
  using MarksChangedCallback = std::function<void()>;
  using MarkList = std::vector<std::shared_ptr<TracTracMark>>;

  static constexpr double _POSITION_THRESHOLD = 0.00001;
  static constexpr std::array<int, 2> _MARK_SEQ_TYPES = {20, 26};

  // Always held by shared_ptr: worker and timer threads hold it while they run.
  static std::shared_ptr<TracTracSession> create(StatusCallback on_status = {},
                                                 MarksChangedCallback on_marks_changed = {},
                                                 SessionTimings timings = {});
  ~TracTracSession();
  TracTracSession(const TracTracSession&) = delete;
  TracTracSession& operator=(const TracTracSession&) = delete;

  // --- The Expedition link, set by the window (or the tool) ---
  std::shared_ptr<ExpeditionUDP> udp() const;
  void set_udp(std::shared_ptr<ExpeditionUDP> link);

  // --- Loading and classes ---
  bool load_race(const std::string& url);
  void set_selected_class(std::optional<std::string> class_id);
  MarkList marks_list() const;

  // Snapshots of the tables; each is replaced whole, never edited in place.
  std::shared_ptr<const MarkMap> marks() const;
  std::shared_ptr<const ClassMap> classes() const;
  std::shared_ptr<const boost::json::value> race_data() const;  // null before the first load
  std::optional<std::string> race_json_url() const;
  std::optional<std::string> selected_class_id() const;
  std::string race_name() const;
  bool is_historical() const;
  std::size_t boat_count() const;
  MarkList course_marks() const;
  std::vector<std::string> course_control_points() const;  // text forms

  // Position fields of one mark, read under the position lock.
  MarkPosition position_of(const TracTracMark& mark) const;

  // --- Pushing to Expedition ---
  int push_marks_to_expedition();
  int _get_udp_mark_id(const std::string& mark_id);
  // "TT " and the display name, cut to 50 characters.
  static std::string _mark_name(const TracTracMark& mark);
  // The display name as failure messages quote it.
  static std::string _quoted_name(std::string_view name);

  // --- Live feed ---
  // Starts and stops run one at a time, and a start first stops a feed that is still set, so at
  // most one feed runs. A silent stop (the renewal) leaves the history wait and the course poll
  // on their schedule and a start arms only the one that is missing; any other stop and every
  // load cancel both.
  bool start_live();
  void stop_live(bool silent = false);
  bool is_live() const;

  // Feed and timer handlers (public for tests). A mark counts as moved when it was never sent
  // or is more than _POSITION_THRESHOLD away from the position Expedition last got.
  void _on_live_position(std::string_view uuid, double lat, double lon,
                         std::optional<std::uint64_t> timestamp_ms);
  void _on_sequence_history_loaded(int seq_type);
  void _ensure_marks_history_loaded();
  // A poll whose race was replaced by a load while it downloaded drops its result.
  void _poll_course();
  bool marks_history_loaded() const;
  int course_change_count() const;
  bool marks_loaded_timer_pending() const;
  bool course_poll_pending() const;

  struct State;

 private:
  TracTracSession(StatusCallback on_status, MarksChangedCallback on_marks_changed, SessionTimings timings);

  // Sends each mark that has a position, 50 ms apart; the number sent.
  int _send_marks(const MarkList& marks);
  // With `epoch`, only while no cancel has happened since that epoch was read.
  void _schedule_course_poll(bool replace_pending, std::optional<std::uint64_t> epoch = std::nullopt);
  void _cancel_course_poll();
  void _arm_marks_loaded_timer();
  void _cancel_marks_loaded_timer();
  void _stop_feed_locked();

  std::unique_ptr<State> state_;
};

}  // namespace quaymark
