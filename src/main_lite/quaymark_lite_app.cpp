#include "main_lite/quaymark_lite_app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "main_lite/class_live_controls.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/settings_file.hpp"
#include "main_lite/settings_json.hpp"
#include "main_lite/theme.hpp"
#include "main_lite/toggle_switch.hpp"

#if defined(QUAYMARK_HAVE_DIALOGS)
#include "main_lite/about_dialog.hpp"
#include "main_lite/dialog_common.hpp"
#include "main_lite/gpx_export.hpp"
#include "main_lite/settings_dialog.hpp"
#endif

namespace quaymark {

namespace {

namespace json = boost::json;

const QString COLOUR_GREEN = QStringLiteral("#4caf50");
const QString COLOUR_ORANGE = QStringLiteral("#ff9800");
const QString COLOUR_GREY = QStringLiteral("#9aa0a6");
const QString UDP_OFF_TEXT =
    QStringLiteral("UDP not configured \u2013 open Settings to connect to Expedition.");
const QString EXP_ON = QStringLiteral("\u25CF EXP");
const QString EXP_OFF = QStringLiteral("\u25CB EXP");

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString app_title() {
  return QString::fromUtf8(APP_TITLE);
}

// The relays below hold only the shared state, never the window: they may run after it is gone.
void relay_status(const std::shared_ptr<WindowShared>& shared, const std::string& msg) {
  shared->post([text = QString::fromStdString(msg)](QuaymarkLiteApp& w) { w._refresh_status(text); });
}

void relay_marks_changed(const std::shared_ptr<WindowShared>& shared) {
  if (shared->_tractrac_refresh_pending.exchange(true)) return;
  const bool posted = shared->post([](QuaymarkLiteApp& w) {
    QTimer::singleShot(MARKS_REFRESH_DELAY_MS, &w, [&w] { w._do_refresh_marks(); });
  });
  if (!posted) shared->_tractrac_refresh_pending = false;
}

void relay_console(const std::shared_ptr<WindowShared>& shared, ConsoleTag direction,
                   const std::string& text) {
  // The stamp is the moment of the send or receive, not of the later insertion. Only the instant
  // is taken here; it becomes local time on the UI thread, so that the C library's time-zone code
  // (locked inside the library, out of ThreadSanitizer's sight) runs on one thread only.
  const qint64 stamp_ms = QDateTime::currentMSecsSinceEpoch();
  const ConsoleTag tag = text.find("#ACK") != std::string::npos ? ConsoleTag::ack : direction;
  QString line = QString::fromStdString(text);
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
  shared->post([stamp_ms, line, tag](QuaymarkLiteApp& w) {
    if (ConsolePanel* console = w.console_panel())
      console->append_line(console_time_stamp(stamp_ms), line, tag);
  });
}

void relay_rx(const std::shared_ptr<WindowShared>& shared, const std::string& line) {
  shared->_last_rx_time = wall_clock_seconds();
  relay_console(shared, line.rfind("#ACK,", 0) == 0 ? ConsoleTag::ack : ConsoleTag::rx, line);
}

void default_end_process() {
  std::fflush(nullptr);
  std::_Exit(0);
}

QPushButton* make_button(const QString& text, int width, const char* object_name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  if (width > 0) button->setFixedWidth(width);
  if (object_name != nullptr) button->setObjectName(QString::fromLatin1(object_name));
  return button;
}

}  // namespace

bool WindowShared::post(std::function<void(QuaymarkLiteApp&)> work) {
  std::lock_guard lock(mutex_);
  if (window_ == nullptr) return false;
  QuaymarkLiteApp* window = window_;
  // Qt drops queued calls whose receiver has been deleted, so `window` is alive when it runs.
  return QMetaObject::invokeMethod(
      window, [window, work = std::move(work)] { work(*window); }, Qt::QueuedConnection);
}

QuaymarkLiteApp::QuaymarkLiteApp(UserPrompts& prompts, QString resource_root, WindowOptions options)
    : QMainWindow(nullptr),
      prompts_(prompts),
      resource_root_(std::move(resource_root)),
      options_(std::move(options)),
      shared_(std::make_shared<WindowShared>()) {
  if (!options_.end_process) options_.end_process = default_end_process;
  {
    std::lock_guard lock(shared_->mutex_);
    shared_->window_ = this;
  }

  setWindowTitle(app_title());
  resize(800, 520);
  setMinimumSize(600, 400);
#if defined(QUAYMARK_HAVE_DIALOGS)
  set_window_icon_from(this, _resource_path(resource_root_, QStringLiteral("QUAYMARKICON.ico")));
#else
  if (const QIcon icon(_resource_path(resource_root_, QStringLiteral("QUAYMARKICON.ico"))); !icon.isNull())
    setWindowIcon(icon);
#endif

  auto shared = shared_;
  _tractrac_session =
      TracTracSession::create([shared](const std::string& msg) { relay_status(shared, msg); },
                              [shared] { relay_marks_changed(shared); }, options_.session_timings);

  shared_->_tractrac_refresh_pending = false;
  _url_last.clear();

  _config = _load_config();
  if (auto url = settings_text(_config, "url"); url && !url->empty())
    _url_last = QString::fromStdString(*url);

  dark_ = appearance_from_text(options_.system_appearance).value_or(true);
  if (auto theme = settings_text(_config, "theme")) {
    if (auto chosen = appearance_from_text(QString::fromStdString(*theme))) dark_ = *chosen;
  }
  apply_appearance_now(dark_);

  _class_id_by_name.clear();
  shared_->_auto_ws_refresh_in_progress = false;
  shared_->_last_rx_time = 0.0;

  _age_tick_id = new QTimer(this);
  _age_tick_id->setSingleShot(true);
  connect(_age_tick_id, &QTimer::timeout, this, &QuaymarkLiteApp::_age_tick);
  _auto_ws_refresh_id = new QTimer(this);
  _auto_ws_refresh_id->setSingleShot(true);
  connect(_auto_ws_refresh_id, &QTimer::timeout, this, &QuaymarkLiteApp::_auto_ws_refresh_tick);
  _heartbeat_tick_id = new QTimer(this);
  _heartbeat_tick_id->setSingleShot(true);
  connect(_heartbeat_tick_id, &QTimer::timeout, this, &QuaymarkLiteApp::_heartbeat_tick);

  _build_ui();
  _apply_udp_config();
  if (!_url_last.isEmpty()) url_entry_->setText(_url_last);
}

QuaymarkLiteApp::~QuaymarkLiteApp() {
  {
    std::lock_guard lock(shared_->mutex_);
    shared_->window_ = nullptr;
  }
  // The program ends in _on_close without coming here; this is for windows that are destroyed
  // while the process goes on (tests): nothing of this window may keep running.
  if (auto link = _tractrac_session->udp()) link->close();
  _tractrac_session->set_udp(nullptr);
  try {
    _tractrac_session->stop_live(true);
  } catch (...) {
    // Nothing is left to report to.
  }
}

// ---------------------------------------------------------------------------------------------
// Layout

void QuaymarkLiteApp::_build_ui() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* grid = new QGridLayout(central);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 0);
  grid->setRowStretch(2, 1);

  // Row 0: the link block.
  auto* link_block = new QWidget(central);
  auto* link_grid = new QGridLayout(link_block);
  link_grid->setContentsMargins(16, 16, 16, 4);
  link_grid->setHorizontalSpacing(6);
  link_grid->setVerticalSpacing(0);
  link_grid->setColumnStretch(1, 1);
  auto* url_label = new QLabel(QStringLiteral("Race URL:"), link_block);
  url_label->setFixedWidth(70);
  url_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  url_entry_ = new QLineEdit(link_block);
  url_entry_->setPlaceholderText(QStringLiteral("Paste TracTrac viewer or race-JSON URL here\u2026"));
  _load_btn = make_button(QStringLiteral("Load"), 70, nullptr, link_block);
  paste_btn_ = make_button(QStringLiteral("Paste"), 70, nullptr, link_block);
  link_grid->addWidget(url_label, 0, 0);
  link_grid->addWidget(url_entry_, 0, 1);
  link_grid->addWidget(_load_btn, 0, 2);
  link_grid->addWidget(paste_btn_, 0, 3);

  auto* hint = new QWidget(link_block);
  auto* hint_layout = new QHBoxLayout(hint);
  hint_layout->setContentsMargins(0, 2, 0, 0);
  hint_layout->setSpacing(0);
  auto* hint_label = new QLabel(QStringLiteral("Find races at: "), hint);
  hint_label->setStyleSheet(QStringLiteral("color: #9aa0a6;"));
  events_link_btn_ = make_button(QString::fromLatin1(EVENTS_LIST_URL), 0, "linkButton", hint);
  QFont underlined = events_link_btn_->font();
  underlined.setUnderline(true);
  events_link_btn_->setFont(underlined);
  events_link_btn_->setFixedHeight(20);
  events_link_btn_->setCursor(Qt::PointingHandCursor);
  hint_layout->addWidget(hint_label);
  hint_layout->addWidget(events_link_btn_);
  hint_layout->addStretch(1);
  link_grid->addWidget(hint, 1, 0, 1, 4, Qt::AlignLeft);

  _class_frame = new ClassRow(link_block);
  _class_frame->setContentsMargins(0, 6, 0, 0);
  link_grid->addWidget(_class_frame, 2, 0, 1, 4, Qt::AlignLeft);
  _class_frame->hide();
  grid->addWidget(link_block, 0, 0);

  // Rows 0 and 1, column 1: the logo, when it can be loaded.
  const QPixmap logo(_resource_path(resource_root_, QStringLiteral("QUAYMARK.png")));
  if (!logo.isNull()) {
    logo_label_ = new QLabel(central);
    logo_label_->setPixmap(logo.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo_label_->setContentsMargins(0, 8, 16, 0);
    logo_label_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(logo_label_, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignTop);
  }

  // Row 1: the status line.
  status_label_ = new QLabel(QStringLiteral("No race loaded."), central);
  status_label_->setStyleSheet(QStringLiteral("color: #9aa0a6;"));
  status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_label_->setContentsMargins(16, 4, 16, 4);
  status_label_->setMinimumWidth(1);  // long messages must not widen the window
  grid->addWidget(status_label_, 1, 0);

  // Row 2: the tabs.
  auto* tabs_holder = new QWidget(central);
  auto* tabs_layout = new QVBoxLayout(tabs_holder);
  tabs_layout->setContentsMargins(12, 0, 12, 4);
  tabs_ = new QTabWidget(tabs_holder);
  auto* marks_tab = new QWidget(tabs_);
  auto* console_tab = new QWidget(tabs_);
  tabs_->addTab(marks_tab, QStringLiteral("Marks"));
  tabs_->addTab(console_tab, QStringLiteral("Console"));
  tabs_->setCurrentIndex(0);
  tabs_layout->addWidget(tabs_);
  grid->addWidget(tabs_holder, 2, 0);
  _build_marks_panel(marks_tab);
  _build_console_tab(console_tab);

  // Row 3: the bottom bar.
  auto* bar = new QWidget(central);
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(16, 0, 16, 8);
  bar_layout->setSpacing(0);
  _udp_status_label = new QLabel(bar);
  _udp_status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  _udp_status_label->setMinimumWidth(1);
  _exp_hb_lbl = new QLabel(bar);
  _exp_hb_lbl->setFixedWidth(52);
  _exp_hb_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  _theme_switch = new ToggleSwitch(dark_ ? QStringLiteral("Dark") : QStringLiteral("Light"), bar);
  _theme_switch->setChecked(dark_);
  QFont small = _theme_switch->font();
  small.setPixelSize(11);
  _theme_switch->setFont(small);
  about_btn_ = make_button(QStringLiteral("About"), 70, "outlineButton", bar);
  settings_btn_ = make_button(QStringLiteral("Settings"), 80, "outlineButton", bar);
  close_btn_ = make_button(QStringLiteral("Close"), 70, "closeButton", bar);
  bar_layout->addWidget(_udp_status_label, 1);
  bar_layout->addWidget(_exp_hb_lbl);
  bar_layout->addSpacing(8);
  bar_layout->addWidget(_theme_switch);
  bar_layout->addSpacing(8);
  bar_layout->addWidget(about_btn_);
  bar_layout->addSpacing(4);
  bar_layout->addWidget(settings_btn_);
  bar_layout->addSpacing(4);
  bar_layout->addWidget(close_btn_);
  grid->addWidget(bar, 3, 0, 1, 2);
  set_udp_status(UDP_OFF_TEXT, COLOUR_ORANGE);
  set_exp_indicator(EXP_OFF, COLOUR_GREY);

  connect(url_entry_, &QLineEdit::returnPressed, this, &QuaymarkLiteApp::_load_race);
  connect(_load_btn, &QPushButton::clicked, this, &QuaymarkLiteApp::_load_race);
  connect(paste_btn_, &QPushButton::clicked, this, &QuaymarkLiteApp::_paste_url);
  connect(events_link_btn_, &QPushButton::clicked, this,
          [this] { prompts_.open_url(QUrl(QString::fromLatin1(EVENTS_LIST_URL))); });
  connect(_class_frame, &ClassRow::class_chosen, this, &QuaymarkLiteApp::_on_class_selected);
  connect(_theme_switch, &ToggleSwitch::clicked, this, &QuaymarkLiteApp::_toggle_theme);
  connect(about_btn_, &QPushButton::clicked, this, &QuaymarkLiteApp::_show_about);
  connect(settings_btn_, &QPushButton::clicked, this, &QuaymarkLiteApp::_open_settings);
  connect(close_btn_, &QPushButton::clicked, this, &QuaymarkLiteApp::_on_close);

  _start_age_ticker();
}

void QuaymarkLiteApp::_build_marks_panel(QWidget* tab) {
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(0, 0, 0, 0);
  marks_panel_ = new MarksPanel(tab);
  layout->addWidget(marks_panel_);
  connect(marks_panel_->export_button(), &QPushButton::clicked, this, &QuaymarkLiteApp::_export_marks_gpx);
}

void QuaymarkLiteApp::_build_console_tab(QWidget* tab) {
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(0, 0, 0, 0);
  console_panel_ = new ConsolePanel(tab);
  layout->addWidget(console_panel_);
}

QLabel* QuaymarkLiteApp::live_label() const {
  return marks_panel_ ? marks_panel_->live_label() : nullptr;
}
bool QuaymarkLiteApp::age_ticker_pending() const {
  return _age_tick_id->isActive();
}
bool QuaymarkLiteApp::heartbeat_pending() const {
  return _heartbeat_tick_id->isActive();
}
bool QuaymarkLiteApp::auto_ws_refresh_pending() const {
  return _auto_ws_refresh_id->isActive();
}

void QuaymarkLiteApp::apply_appearance_now(bool dark) {
  dark_ = dark;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_appearance(*app, dark);
}

void QuaymarkLiteApp::set_udp_status(const QString& text, const QString& colour) {
  _udp_status_label->setText(text);
  _udp_status_label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(colour));
}

void QuaymarkLiteApp::set_exp_indicator(const QString& text, const QString& colour) {
  _exp_hb_lbl->setText(text);
  _exp_hb_lbl->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(colour));
}

void QuaymarkLiteApp::save_config() {
  _save_config(_config);
}

// ---------------------------------------------------------------------------------------------
// Status line, Paste, Load, appearance, Close

void QuaymarkLiteApp::_on_status(const std::string& msg) {
  relay_status(shared_, msg);
}

void QuaymarkLiteApp::_refresh_status(const QString& msg) {
  // A renewal's stop and start messages are not news to the user; they are dropped for good.
  if (shared_->_auto_ws_refresh_in_progress.load()) return;
  status_label_->setText(msg);
  _update_live_btn();
}

void QuaymarkLiteApp::_paste_url() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QString text = clipboard ? clipboard->text().trimmed() : QString();
  if (!text.isEmpty()) url_entry_->setText(text);
}

void QuaymarkLiteApp::_load_race() {
  // Return in the entry is not blocked by the disabled button.
  if (!_load_btn->isEnabled()) return;
  const QString link = url_entry_->text().trimmed();
  if (link.isEmpty()) {
    prompts_.warning(this, app_title(), QStringLiteral("Please paste a TracTrac viewer or race-JSON URL."));
    return;
  }
  _url_last = link;
  _config["url"] = link.toStdString();
  save_config();
  _cancel_auto_ws_refresh();
  try {
    _tractrac_session->stop_live();
  } catch (...) {
    // The load goes on; the session reports its own troubles.
  }
  status_label_->setText(QStringLiteral("Loading\u2026"));
  _load_btn->setEnabled(false);
  // A class change while the worker replaces the race would mix the old race and the new one.
  _class_frame->setEnabled(false);

  auto session = _tractrac_session;
  auto shared = shared_;
  BackgroundThread::start("RaceLoad", [session, shared, url = link.toStdString()] {
    bool ok = false;
    try {
      ok = session->load_race(url);
    } catch (...) {
      // An unexpected failure still has to give the Load button back.
      ok = false;
    }
    shared->post([ok](QuaymarkLiteApp& w) { w._after_load(ok); });
  });
}

void QuaymarkLiteApp::_after_load(bool ok) {
  _load_btn->setEnabled(true);
  _class_frame->setEnabled(true);
  const std::string url = _tractrac_session->race_json_url().value_or(std::string());
  if (const json::value* by_race = _config.if_contains("class_by_race"); by_race && by_race->is_object()) {
    const json::value* remembered = by_race->get_object().if_contains(url);
    if (remembered && remembered->is_string() && !remembered->get_string().empty()) {
      const std::string id(remembered->get_string());
      const auto classes = _tractrac_session->classes();
      if (classes && classes->contains(id)) _tractrac_session->set_selected_class(id);
    }
  }
  _refresh_class_dropdown();
  _rebuild_marks_table();
  if (ok && !_tractrac_session->is_historical()) {
    _tractrac_session->start_live();
    _start_auto_ws_refresh();
  }
  if (ok) {
    auto session = _tractrac_session;
    BackgroundThread::start("MarksPush", [session] { session->push_marks_to_expedition(); });
  }
  _update_live_btn();
}

void QuaymarkLiteApp::_toggle_theme() {
  const bool dark = !dark_;
  apply_appearance_now(dark);
  {
    const QSignalBlocker block(_theme_switch);
    _theme_switch->setText(dark ? QStringLiteral("Dark") : QStringLiteral("Light"));
    _theme_switch->setChecked(dark);
  }
  _theme_switch->updateGeometry();
  _config["theme"] = dark ? "dark" : "light";
  save_config();
}

void QuaymarkLiteApp::_on_close() {
  if (closing_) return;
  closing_ = true;
  const QString typed = url_entry_->text().trimmed();
  _config["url"] = (typed.isEmpty() ? _url_last : typed).toStdString();
  save_config();
  _cancel_auto_ws_refresh();
  _cancel_heartbeat();
  _age_tick_id->stop();
  try {
    if (auto link = _tractrac_session->udp()) link->close();
  } catch (...) {
    // Closing goes on whatever fails.
  }
  try {
    _tractrac_session->stop_live();
  } catch (...) {
    // Closing goes on whatever fails.
  }
  hide();
  options_.end_process();
}

void QuaymarkLiteApp::closeEvent(QCloseEvent* event) {
  _on_close();
  event->accept();
}

// ---------------------------------------------------------------------------------------------
// Marks table

void QuaymarkLiteApp::_on_marks_changed() {
  relay_marks_changed(shared_);
}

void QuaymarkLiteApp::_do_refresh_marks() {
  // Cleared before reading the session, so a change arriving now arms the next refresh.
  shared_->_tractrac_refresh_pending = false;
  try {
    _update_mark_positions();
  } catch (...) {
    // The table stays as it was until the next change.
  }
}

void QuaymarkLiteApp::_rebuild_marks_table() {
  marks_panel_->model()->rebuild(*_tractrac_session);
}

void QuaymarkLiteApp::_update_mark_positions() {
  marks_panel_->model()->update_positions(*_tractrac_session);
}

void QuaymarkLiteApp::_start_age_ticker() {
  _age_tick_id->start(AGE_TICK_MS);
}

void QuaymarkLiteApp::_age_tick() {
  marks_panel_->model()->tick_ages(*_tractrac_session, wall_clock_seconds());
  _age_tick_id->start(AGE_TICK_MS);
}

void QuaymarkLiteApp::_export_marks_gpx() {
#if defined(QUAYMARK_HAVE_DIALOGS)
  std::vector<GpxWaypoint> waypoints;
  for (const auto& mark : _tractrac_session->marks_list()) {
    const MarkPosition pos = _tractrac_session->position_of(*mark);
    if (pos.has_position())
      waypoints.push_back(GpxWaypoint{mark->display_name, *pos.lat, *pos.lon, mark->is_static});
  }
  export_marks_gpx(this, waypoints, prompts_);
#endif
}

// ---------------------------------------------------------------------------------------------
// Class row, live indicator, live renewal

void QuaymarkLiteApp::_update_live_btn() {
  if (marks_panel_ == nullptr) return;
  try {
    if (_tractrac_session->is_live()) {
      marks_panel_->set_live_state(QStringLiteral("\u25CF Live"), COLOUR_GREEN);
    } else if (_tractrac_session->is_historical()) {
      marks_panel_->set_live_state(QStringLiteral("\u25CB Historical"), QStringLiteral("#888"));
    } else {
      marks_panel_->set_live_state(QStringLiteral("\u25CB Not live"), QStringLiteral("#f0ad4e"));
    }
  } catch (...) {
    // The indicator keeps its last state.
  }
}

void QuaymarkLiteApp::_refresh_class_dropdown() {
  if (_class_frame == nullptr) return;
  const auto classes = _tractrac_session->classes();
  if (!classes || classes->size() <= 1) {
    _class_frame->hide();
    _class_id_by_name.clear();
    return;
  }
  std::vector<std::pair<std::string, std::string>> sorted;  // (id, name)
  for (const auto& [id, name] : *classes) sorted.emplace_back(id, name);
  // std::string compares bytes as unsigned, which for UTF-8 is code-point order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  _class_id_by_name.clear();
  QStringList names;
  for (const auto& [id, name] : sorted) {
    const QString shown = QString::fromStdString(name);
    _class_id_by_name[shown] = id;  // of two equal names, the later one selects
    names << shown;
  }
  QString shown = names.front();
  if (const auto selected = _tractrac_session->selected_class_id()) {
    if (const std::string* name = classes->find(*selected)) shown = QString::fromStdString(*name);
  }
  _class_frame->set_entries(names, shown);
  _class_frame->show();
}

void QuaymarkLiteApp::_on_class_selected(const QString& name) {
  const auto found = _class_id_by_name.find(name);
  if (found == _class_id_by_name.end()) return;
  const std::string id = found->second;
  if (_tractrac_session->selected_class_id() == id) return;
  _tractrac_session->set_selected_class(id);

  json::value& by_race = _config["class_by_race"];
  if (!by_race.is_object()) by_race = json::object();
  by_race.get_object()[_tractrac_session->race_json_url().value_or(std::string())] = id;
  save_config();

  _rebuild_marks_table();
  auto session = _tractrac_session;
  BackgroundThread::start("ClassCoursePush", [session] { session->push_marks_to_expedition(); });
}

void QuaymarkLiteApp::_start_auto_ws_refresh() {
  _cancel_auto_ws_refresh();
  _auto_ws_refresh_id->start(AUTO_WS_REFRESH_MS);
}

void QuaymarkLiteApp::_cancel_auto_ws_refresh() {
  _auto_ws_refresh_id->stop();
}

void QuaymarkLiteApp::_auto_ws_refresh_tick() {
  _auto_ws_refresh_id->start(AUTO_WS_REFRESH_MS);
  if (shared_->_auto_ws_refresh_in_progress.load()) return;  // the last renewal is still running
  if (!_tractrac_session->race_data() || _tractrac_session->is_historical()) return;
  shared_->_auto_ws_refresh_in_progress = true;
  auto session = _tractrac_session;
  auto shared = shared_;
  BackgroundThread::start("WS-AutoRefresh", [session, shared] {
    try {
      session->stop_live(true);
      session->start_live();
    } catch (...) {
      // The next tick tries again.
    }
    shared->_auto_ws_refresh_in_progress = false;
    shared->post([](QuaymarkLiteApp& w) { w._update_live_btn(); });
  });
}

// ---------------------------------------------------------------------------------------------
// Expedition link and console

void QuaymarkLiteApp::_apply_udp_config() {
  if (auto old = _tractrac_session->udp()) old->close();
  const UdpLinkSettings settings = read_udp_settings(_config);
  if (!settings.enabled) {
    _tractrac_session->set_udp(nullptr);
    _cancel_heartbeat();
    set_udp_status(UDP_OFF_TEXT, COLOUR_ORANGE);
    return;
  }
  auto shared = shared_;
  auto on_tx = [shared](const std::string& line) { relay_console(shared, ConsoleTag::tx, line); };
  auto on_rx = [shared](const std::string& line) { relay_rx(shared, line); };
  QString status =
      QStringLiteral("UDP \u2192 %1:%2").arg(QString::fromStdString(settings.host)).arg(settings.tx_port);
  if (settings.rx_port) status += QStringLiteral("  RX:%1").arg(*settings.rx_port);
  QString colour = COLOUR_GREEN;
  std::shared_ptr<ExpeditionUDP> link;
  try {
    link = ExpeditionUDP::create(settings.host, settings.tx_port, settings.rx_port, on_tx, on_rx);
  } catch (const ExpeditionLinkError& e) {
    // Sending does not need the receive port: keep sending, and say why nothing is heard.
    QString reason = QString::fromStdString(e.what());
    if (!reason.isEmpty()) reason[0] = reason[0].toLower();
    status = QStringLiteral("UDP \u2192 %1:%2  \u2014 %3")
                 .arg(QString::fromStdString(settings.host))
                 .arg(settings.tx_port)
                 .arg(reason);
    colour = COLOUR_ORANGE;
    try {
      link = ExpeditionUDP::create(settings.host, settings.tx_port, std::nullopt, on_tx, on_rx);
    } catch (const std::exception&) {
      link = nullptr;
    }
  } catch (const std::exception& e) {
    status = QStringLiteral("UDP \u2192 %1:%2  \u2014 %3")
                 .arg(QString::fromStdString(settings.host))
                 .arg(settings.tx_port)
                 .arg(QString::fromStdString(e.what()));
    colour = COLOUR_ORANGE;
  }
  _tractrac_session->set_udp(link);
  set_udp_status(status, colour);
  _start_heartbeat();
}

void QuaymarkLiteApp::_start_heartbeat() {
  _cancel_heartbeat();
  _heartbeat_tick();
}

void QuaymarkLiteApp::_cancel_heartbeat() {
  _heartbeat_tick_id->stop();
  shared_->_last_rx_time = 0.0;
  set_exp_indicator(EXP_OFF, COLOUR_GREY);
}

void QuaymarkLiteApp::_heartbeat_tick() {
  _heartbeat_tick_id->start(HEARTBEAT_MS);
  if (auto link = _tractrac_session->udp()) {
    try {
      link->send_heartbeat();
    } catch (...) {
      // Best effort; the next tick is already armed.
    }
  }
  const double last = shared_->_last_rx_time.load();
  if (last != 0.0 && wall_clock_seconds() - last < EXP_ALIVE_S) {
    set_exp_indicator(EXP_ON, COLOUR_GREEN);
  } else {
    set_exp_indicator(EXP_OFF, COLOUR_ORANGE);
  }
}

void QuaymarkLiteApp::_on_udp_tx(const std::string& sentence) {
  relay_console(shared_, ConsoleTag::tx, sentence);
}

void QuaymarkLiteApp::_on_udp_rx(const std::string& sentence) {
  relay_rx(shared_, sentence);
}

void QuaymarkLiteApp::_console_append(ConsoleTag direction, const std::string& text) {
  relay_console(shared_, direction, text);
}

void QuaymarkLiteApp::_clear_console() {
  console_panel_->clear();
}

// ---------------------------------------------------------------------------------------------
// Dialogs

void QuaymarkLiteApp::_open_settings() {
#if defined(QUAYMARK_HAVE_DIALOGS)
  auto* dialog = new SettingsDialog(this, _config, prompts_, resource_root_, [this] {
    save_config();
    _apply_udp_config();
  });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
#endif
}

void QuaymarkLiteApp::_show_about() {
#if defined(QUAYMARK_HAVE_DIALOGS)
  show_about_dialog(this, prompts_, resource_root_);
#endif
}

}  // namespace quaymark
