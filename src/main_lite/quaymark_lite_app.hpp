// QuaymarkLiteApp: the program's one main window, a face over the forwarder. It owns the
// forwarder, one slot per output of the list (outputs/output_kind.hpp) and the settings, places
// the link block, status line, marks, map and console tabs and the bottom bar, and shows what the
// forwarder reports. The outputs' part is in window_outputs.cpp, the EXP indicator and the
// console in window_link.cpp, the marks table and class row in window_marks.cpp, the offline
// races' (a dropped file, saving the document, recording and replaying the feed) in
// window_offline.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QString>

#include <boost/json.hpp>

#include "forwarding/forwarder.hpp"
#include "main_lite/bottom_bar.hpp"
#include "main_lite/console_panel.hpp"
#include "main_lite/link_row.hpp"
#include "main_lite/offline_row.hpp"
#include "main_lite/resource_path.hpp"
#include "main_lite/theme.hpp"
#include "main_lite/user_prompts.hpp"
#include "main_lite/window_relays.hpp"
#include "main_lite/window_tabs.hpp"
#include "offline/feed_switch.hpp"
#include "offline/recording.hpp"
#include "outputs/output_kind.hpp"
#include "version.hpp"

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QTabWidget;
class QTimer;

namespace quaymark {

class ClassRow;
class MarksPanel;
class ToggleSwitch;

inline constexpr const char* EVENTS_LIST_URL = "https://www.tractrac.com/events-list";

// Intervals of the window's timers and of the live feed's renewal, in milliseconds, and the age
// below which Expedition counts as answering.
inline constexpr int AGE_TICK_MS = 1000;
inline constexpr int AUTO_WS_REFRESH_MS = 5000;
inline constexpr int MARKS_REFRESH_DELAY_MS = 50;
inline constexpr int LIVE_REFRESH_DELAY_MS = 50;
inline constexpr double EXP_ALIVE_S = 12.0;
// How often the replay's clock is shown anew, and how long a played-out replay runs on for the
// sends that trail its last move.
inline constexpr int REPLAY_CLOCK_MS = 250;
inline constexpr int REPLAY_SETTLE_MS = 2000;

// How many characters of the race name the window title shows.
inline constexpr std::size_t TITLE_RACE_NAME_LENGTH = 80;

struct WindowOptions {
  // The appearance chosen from the system before the window exists ("light" or "dark"); a
  // `theme` setting of "light" or "dark" overrides it.
  QString system_appearance = QStringLiteral("dark");
  // The forwarder's intervals and the feed's renewal; the defaults are the program's, tests pass
  // shorter ones.
  ForwarderTimings timings;
  std::chrono::milliseconds live_renewal{AUTO_WS_REFRESH_MS};
  // Ends the process after Close. The program's default ends it at once with status 0; tests
  // pass something that only records the call.
  std::function<void()> end_process;
};

class QuaymarkLiteApp : public QMainWindow {
  Q_OBJECT

 public:
  explicit QuaymarkLiteApp(UserPrompts& prompts,
                           QString resource_root = QString::fromLatin1(DEFAULT_RESOURCE_ROOT),
                           WindowOptions options = {});
  ~QuaymarkLiteApp() override;

  // --- Status line, Paste, Load, appearance, Close ---
  void on_status(const std::string& msg);  // any thread
  // `problem`: the text tells of a failure, shown in the error tone.
  void refresh_status(const QString& msg, bool problem = false);
  void paste_url();
  void load_race();
  void cancel_load();  // Cancel or Escape during a load
  void after_load(bool ok);
  void toggle_theme();
  void on_close();

  // --- Marks table ---
  void on_marks_changed();  // any thread
  void do_refresh_marks();
  void rebuild_marks_table();
  void update_mark_positions();
  void start_age_ticker();
  void age_tick();
  void export_marks_gpx();
  void send_course_again();  // "Send course again" or Ctrl+R: the push, to the link as it is now

  // --- Class row and live indicator ---
  void update_live_btn();
  void on_live_changed();  // the refresh that relay_live_changed arms
  void refresh_class_dropdown();
  void on_class_selected(const QString& name);

  // --- Outputs (window_outputs.cpp), the EXP indicator and the console (window_link.cpp) ---
  // Every output applies its member of the settings (a transport made anew when they changed);
  // one that made a transport gets the course, and the heartbeat runs while one wants it.
  void apply_outputs();
  void on_heartbeat();  // the forwarder sent a heartbeat: the EXP indicator follows
  void console_append(ConsoleTag direction, const std::string& text);  // any thread
  void clear_console();

  // --- Offline races (window_offline.cpp) ---
  // A dropped file: a recording is replayed, anything else loaded as a race document. False when
  // the drop is not one local file.
  bool open_dropped(const QMimeData& dropped);
  void save_race_document();    // "Save race document…"
  void set_recording(bool on);  // "Record feed" ticked or cleared
  void open_replay();           // "Replay…": asks for the recording
  void start_replay(const QString& path);
  // The recording read on its worker (null: `error` says why); a stale read changes nothing.
  void replay_read(std::uint64_t round, const QString& path,
                   std::shared_ptr<const offline::Recording> recording, const QString& error);
  void stop_replay();  // "Stop replay"
  void replay_tick();

  // --- Dialogs ---
  void open_settings();
  void show_about();

  // --- What the window holds and shows ---
  Forwarder& forwarder() { return forwarder_; }
  const std::shared_ptr<offline::FeedSwitch>& feed_switch() const { return feed_switch_; }
  // The sink and the bottom bar's status of the output that `name` names ("udp", "nmea"…).
  std::shared_ptr<MarkSink> output_sink(std::string_view name) const;
  QLabel* output_status_label(std::string_view name) const;
  boost::json::object& config() { return config_; }
  const QString& url_last() const { return url_last_; }
  bool is_dark() const { return dark_; }
  const std::shared_ptr<WindowShared>& shared() const { return shared_; }
  const std::map<QString, std::string>& class_id_by_name() const { return class_id_by_name_; }

  LinkRow* link_row() const { return link_row_; }
  WindowTabs* window_tabs() const { return window_tabs_; }
  BottomBar* bottom_bar() const { return bottom_bar_; }
  OfflineRow* offline_row() const { return offline_row_; }
  QLineEdit* url_entry() const { return url_entry_; }
  QPushButton* load_button() const { return load_btn_; }
  QPushButton* cancel_button() const { return link_row_->cancel_button(); }
  QPushButton* resend_button() const { return window_tabs_->resend_button(); }
  bool is_loading() const { return loading_; }
  QPushButton* paste_button() const { return link_row_->paste_button(); }
  QPushButton* events_link_button() const { return link_row_->events_link_button(); }
  QLabel* status_label() const { return status_label_; }
  QLabel* logo_label() const { return logo_label_; }  // null when the logo cannot be read
  ClassRow* class_row() const { return class_frame_; }
  MarksPanel* marks_panel() const { return marks_panel_; }
  QLabel* live_label() const;
  ConsolePanel* console_panel() const { return console_panel_; }
  QTabWidget* tabs() const { return window_tabs_->tabs(); }
  QLabel* exp_indicator() const { return bottom_bar_->exp_indicator(); }
  ToggleSwitch* theme_switch() const { return theme_switch_; }
  QPushButton* about_button() const { return bottom_bar_->about_button(); }
  QPushButton* settings_button() const { return bottom_bar_->settings_button(); }
  QPushButton* close_button() const { return bottom_bar_->close_button(); }
  bool age_ticker_pending() const;

 Q_SIGNALS:
  // The status line now shows `text`; every text it shows, in order.
  void status_shown(const QString& text);
  // The live indicator now shows `text`; every change of its text, in order.
  void live_state_shown(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void build_ui();
  // The runner of every output into `outputs_`; their sinks, for the forwarder.
  std::vector<std::shared_ptr<MarkSink>> make_outputs();
  // Loading… until the forwarder says the load has ended, the link row showing Cancel.
  void start_open(OpenRequest request);
  void show_status(const QString& text, bool problem = false);
  void show_race_title();
  void place_window();          // the saved size and place, kept on the screen
  void remember_window();       // the size and place into the settings, for the next start
  void keep_frame_on_screen();  // once the frame is known: the title bar and the bottom bar on the screen
  void show_live_state(const QString& text, TextTone tone);
  bool race_loaded() const;
  void cancel_heartbeat();
  void apply_appearance_now(bool dark);
  void set_exp_indicator(const QString& text, TextTone tone);
  // The bottom bar shows the status of the output in `slot` anew.
  void show_output_status(std::size_t slot);
  void close_outputs();
  // Gives every toned text the colour of the appearance in use.
  void apply_text_tones();
  void save_config();
  // The loaded race's document as it was read: the replay's, the file's, or the copy kept of the
  // download. Nothing, with the reason in `error`, when there is none.
  std::optional<std::string> loaded_document(QString& error) const;
  // Finishes a recording under way and, unless `quiet`, says how it ended.
  void end_recording(bool quiet = false);
  void end_replay(bool played_out);

  UserPrompts& prompts_;
  QString resource_root_;
  WindowOptions options_;
  std::shared_ptr<WindowShared> shared_;
  // One slot per output of the list, in its order: what runs it, and its label in the bottom bar.
  struct OutputSlot {
    std::string name;
    std::unique_ptr<OutputRunner> runner;
    std::size_t bar_label = 0;
  };
  std::vector<OutputSlot> outputs_;
  // The feed the forwarder follows: the race's, recorded or not, or a replay.
  std::shared_ptr<offline::FeedSwitch> feed_switch_;
  Forwarder forwarder_;  // after what its reports reach, so that it stops first
  QString url_last_;
  boost::json::object config_;
  bool dark_ = true;
  bool closing_ = false;
  bool frame_placed_ = false;  // the first show has kept the frame on the screen
  bool loading_ = false;       // from Load until the forwarder says the load has ended
  bool heartbeat_on_ = false;  // beats still on their way after the link went off change nothing
  std::map<QString, std::string> class_id_by_name_;

  QTimer* age_tick_id_ = nullptr;
  // The recording under way and its file; the replay's clock and the read of its file.
  QString recording_path_;
  QTimer* replay_clock_ = nullptr;
  std::uint64_t replay_round_ = 0;
  bool replay_reading_ = false;
  bool replay_ending_ = false;  // played out: the feed stops once the trailing sends went
  QString replay_text_;         // said once the replay's race is in

  LinkRow* link_row_ = nullptr;
  QLabel* logo_label_ = nullptr;
  QLabel* status_label_ = nullptr;
  WindowTabs* window_tabs_ = nullptr;
  BottomBar* bottom_bar_ = nullptr;
  OfflineRow* offline_row_ = nullptr;
  // The rows' widgets that the window's own operations work on.
  QLineEdit* url_entry_ = nullptr;
  QPushButton* load_btn_ = nullptr;
  ClassRow* class_frame_ = nullptr;
  MarksPanel* marks_panel_ = nullptr;
  ConsolePanel* console_panel_ = nullptr;
  // The last texts of the toned labels, shown again in a new appearance's colours.
  std::pair<QString, TextTone> exp_shown_{QString(), TextTone::muted};
  std::pair<QString, TextTone> live_shown_{QString(), TextTone::muted};
  TextTone status_tone_ = TextTone::muted;
  ToggleSwitch* theme_switch_ = nullptr;
};

}  // namespace quaymark
