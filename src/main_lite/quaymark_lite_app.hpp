// QuaymarkLiteApp: the program's one main window. It owns the race session and the settings, lays
// out the link block, status line, marks and console tabs and the bottom bar, and runs the UI
// timers (age column, heartbeat, live renewal).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QMainWindow>
#include <QString>

#include <boost/json.hpp>

#include "main_lite/console_panel.hpp"
#include "main_lite/resource_path.hpp"
#include "main_lite/user_prompts.hpp"
#include "forwarding/session.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace quaymark {

class ClassRow;
class MarksPanel;
class QuaymarkLiteApp;
class ToggleSwitch;

inline constexpr const char* APP_VERSION = "2.1";
inline constexpr const char* APP_TITLE = "QUAYMARK Lite  v2.1";
inline constexpr const char* EVENTS_LIST_URL = "https://www.tractrac.com/events-list";

// Interval of the UI timers, in milliseconds, and the age below which Expedition counts as
// answering.
inline constexpr int AGE_TICK_MS = 1000;
inline constexpr int HEARTBEAT_MS = 5000;
inline constexpr int AUTO_WS_REFRESH_MS = 5000;
inline constexpr int MARKS_REFRESH_DELAY_MS = 50;
inline constexpr double EXP_ALIVE_S = 12.0;

struct WindowOptions {
  // The appearance chosen from the system before the window exists ("light" or "dark"); a
  // `theme` setting of "light" or "dark" overrides it.
  QString system_appearance = QStringLiteral("dark");
  SessionTimings session_timings;
  // Ends the process after Close. The program's default ends it at once with status 0; tests
  // pass something that only records the call.
  std::function<void()> end_process;
};

// State that threads other than the UI thread touch. It outlives the window, because workers,
// the feed and the link may still report after the window is gone; posting then does nothing.
struct WindowShared {
  std::atomic<bool> _tractrac_refresh_pending{false};
  std::atomic<bool> _auto_ws_refresh_in_progress{false};
  std::atomic<double> _last_rx_time{0.0};

  // Queues `work` to the window's thread; false when the window is gone.
  bool post(std::function<void(QuaymarkLiteApp&)> work);

 private:
  friend class QuaymarkLiteApp;
  std::mutex mutex_;
  QuaymarkLiteApp* window_ = nullptr;
};

class QuaymarkLiteApp : public QMainWindow {
  Q_OBJECT

 public:
  explicit QuaymarkLiteApp(UserPrompts& prompts,
                           QString resource_root = QString::fromLatin1(DEFAULT_RESOURCE_ROOT),
                           WindowOptions options = {});
  ~QuaymarkLiteApp() override;

  // --- Status line, Paste, Load, appearance, Close ---
  void _on_status(const std::string& msg);  // any thread
  void _refresh_status(const QString& msg);
  void _paste_url();
  void _load_race();
  void _after_load(bool ok);
  void _toggle_theme();
  void _on_close();

  // --- Marks table ---
  void _on_marks_changed();  // any thread
  void _do_refresh_marks();
  void _rebuild_marks_table();
  void _update_mark_positions();
  void _start_age_ticker();
  void _age_tick();
  void _export_marks_gpx();

  // --- Class row, live indicator and live renewal ---
  void _update_live_btn();
  void _refresh_class_dropdown();
  void _on_class_selected(const QString& name);
  void _start_auto_ws_refresh();
  void _cancel_auto_ws_refresh();
  void _auto_ws_refresh_tick();

  // --- Expedition link and console ---
  void _apply_udp_config();
  void _start_heartbeat();
  void _cancel_heartbeat();
  void _heartbeat_tick();
  void _on_udp_tx(const std::string& sentence);                         // any thread
  void _on_udp_rx(const std::string& sentence);                         // any thread
  void _console_append(ConsoleTag direction, const std::string& text);  // any thread
  void _clear_console();

  // --- Dialogs ---
  void _open_settings();
  void _show_about();

  // --- What the window holds and shows ---
  TracTracSession& session() const { return *_tractrac_session; }
  const std::shared_ptr<TracTracSession>& session_ptr() const { return _tractrac_session; }
  boost::json::object& config() { return _config; }
  const QString& url_last() const { return _url_last; }
  bool is_dark() const { return dark_; }
  const std::shared_ptr<WindowShared>& shared() const { return shared_; }
  const std::map<QString, std::string>& class_id_by_name() const { return _class_id_by_name; }

  QLineEdit* url_entry() const { return url_entry_; }
  QPushButton* load_button() const { return _load_btn; }
  QPushButton* paste_button() const { return paste_btn_; }
  QPushButton* events_link_button() const { return events_link_btn_; }
  QLabel* status_label() const { return status_label_; }
  QLabel* logo_label() const { return logo_label_; }
  ClassRow* class_row() const { return _class_frame; }
  MarksPanel* marks_panel() const { return marks_panel_; }
  QLabel* live_label() const;
  ConsolePanel* console_panel() const { return console_panel_; }
  QTabWidget* tabs() const { return tabs_; }
  QLabel* udp_status_label() const { return _udp_status_label; }
  QLabel* exp_indicator() const { return _exp_hb_lbl; }
  ToggleSwitch* theme_switch() const { return _theme_switch; }
  QPushButton* about_button() const { return about_btn_; }
  QPushButton* settings_button() const { return settings_btn_; }
  QPushButton* close_button() const { return close_btn_; }
  bool age_ticker_pending() const;
  bool heartbeat_pending() const;
  bool auto_ws_refresh_pending() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _build_ui();
  void _build_marks_panel(QWidget* tab);
  void _build_console_tab(QWidget* tab);
  void apply_appearance_now(bool dark);
  void set_udp_status(const QString& text, const QString& colour);
  void set_exp_indicator(const QString& text, const QString& colour);
  void save_config();

  UserPrompts& prompts_;
  QString resource_root_;
  WindowOptions options_;
  std::shared_ptr<WindowShared> shared_;
  std::shared_ptr<TracTracSession> _tractrac_session;
  QString _url_last;
  boost::json::object _config;
  bool dark_ = true;
  bool closing_ = false;
  std::map<QString, std::string> _class_id_by_name;

  QTimer* _age_tick_id = nullptr;
  QTimer* _auto_ws_refresh_id = nullptr;
  QTimer* _heartbeat_tick_id = nullptr;

  QLineEdit* url_entry_ = nullptr;
  QPushButton* _load_btn = nullptr;
  QPushButton* paste_btn_ = nullptr;
  QPushButton* events_link_btn_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* logo_label_ = nullptr;
  ClassRow* _class_frame = nullptr;
  QTabWidget* tabs_ = nullptr;
  MarksPanel* marks_panel_ = nullptr;
  ConsolePanel* console_panel_ = nullptr;
  QLabel* _udp_status_label = nullptr;
  QLabel* _exp_hb_lbl = nullptr;
  ToggleSwitch* _theme_switch = nullptr;
  QPushButton* about_btn_ = nullptr;
  QPushButton* settings_btn_ = nullptr;
  QPushButton* close_btn_ = nullptr;
};

}  // namespace quaymark
