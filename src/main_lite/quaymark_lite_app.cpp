#include "main_lite/quaymark_lite_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>

#include "main_lite/bottom_bar.hpp"
#include "main_lite/class_live_controls.hpp"
#include "main_lite/layout_helpers.hpp"
#include "main_lite/link_row.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/settings_file.hpp"
#include "main_lite/theme.hpp"
#include "main_lite/toggle_switch.hpp"
#include "main_lite/window_tabs.hpp"
#include "settings/settings_json.hpp"
#include "text/outside.hpp"
#include "tractrac/document/link_rule.hpp"

#include "main_lite/about_dialog.hpp"
#include "main_lite/dialog_common.hpp"
#include "main_lite/settings_dialog.hpp"

namespace quaymark {

namespace {

namespace json = boost::json;

QString app_title() {
  return QString::fromUtf8(APP_TITLE);
}

// The race name as one line of the title: control characters become blanks.
QString title_race_name(const std::string& name) {
  QString shown = QString::fromStdString(text::shown(name, TITLE_RACE_NAME_LENGTH));
  for (QChar& c : shown) {
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  }
  return shown;
}

void default_end_process() {
  std::fflush(nullptr);
  std::_Exit(0);
}

// The live feed's clients as the options make them (the program's own unless a test gives its).
offline::FeedSwitch::ClientFactory live_clients(const ForwarderTimings& timings) {
  if (timings.feed.make_client) return timings.feed.make_client;
  return [] { return make_websocket_client(); };
}

// The forwarder's timings, its feed's clients made through `feed`.
ForwarderTimings switched_timings(ForwarderTimings timings,
                                  const std::shared_ptr<offline::FeedSwitch>& feed) {
  timings.feed.make_client = feed->client_factory();
  return timings;
}

// Documents of http links: the replay's while one runs, else the download, which goes into a
// recording under way (a course poll's).
DocumentFetch switched_fetch(std::shared_ptr<offline::FeedSwitch> feed) {
  return [feed = std::move(feed)](const std::string& url, const DownloadLimits& limits) {
    if (auto document = feed->replay_document()) return std::move(*document);
    std::string body = download_document_body(url, limits);
    feed->downloaded(body);
    return body;
  };
}

}  // namespace

QuaymarkLiteApp::QuaymarkLiteApp(UserPrompts& prompts, QString resource_root, WindowOptions options)
    : QMainWindow(nullptr),
      _prompts(prompts),
      _resource_root(std::move(resource_root)),
      _options(std::move(options)),
      _shared(std::make_shared<WindowShared>()),
      _feed_switch(offline::FeedSwitch::create(live_clients(_options.timings))),
      _forwarder(
          window_forwarder_events(_shared), make_outputs(), switched_timings(_options.timings, _feed_switch),
          ForwarderPolicy{_options.live_renewal, false, switched_fetch(_feed_switch), kept_races_folder()}) {
  if (!_options.end_process) _options.end_process = default_end_process;
  {
    std::lock_guard lock(_shared->_mutex);
    _shared->_window = this;
  }

  setWindowTitle(app_title());
  setMinimumSize(600, 400);
  set_window_icon_from(this, _resource_path(_resource_root, QStringLiteral("QUAYMARKICON.ico")));

  LoadedConfig loaded = _read_config();
  _config = std::move(loaded.settings);
  if (auto url = settings_text(_config, "url"); url && !url->empty())
    _url_last = QString::fromStdString(*url);

  _dark = appearance_from_text(_options.system_appearance).value_or(true);
  if (auto theme = settings_text(_config, "theme")) {
    if (auto chosen = appearance_from_text(QString::fromStdString(*theme))) _dark = *chosen;
  }
  apply_appearance_now(_dark);

  _age_tick_id = new QTimer(this);
  _age_tick_id->setSingleShot(true);
  connect(_age_tick_id, &QTimer::timeout, this, &QuaymarkLiteApp::_age_tick);
  _replay_clock = new QTimer(this);
  _replay_clock->setInterval(REPLAY_CLOCK_MS);
  connect(_replay_clock, &QTimer::timeout, this, &QuaymarkLiteApp::_replay_tick);
  // A race document or a recording dropped anywhere on the window opens.
  setAcceptDrops(true);

  _build_ui();
  _live_shown = {_marks_panel->live_label()->text(), TextTone::muted};
  apply_text_tones();
  _apply_outputs();
  if (!_url_last.isEmpty()) _url_entry->setText(_url_last);
  // A settings file that could not be read is said once, after the link's own status.
  if (loaded.notice) show_status(*loaded.notice, true);
  place_window();
}

QuaymarkLiteApp::~QuaymarkLiteApp() {
  {
    std::lock_guard lock(_shared->_mutex);
    _shared->_window = nullptr;
  }
  // The program ends in _on_close without coming here; this is for windows that are destroyed
  // while the process goes on (tests): the forwarder stops its feed, timers and loop as it goes.
  end_recording(true);
  close_outputs();
}

// ---------------------------------------------------------------------------------------------
// Layout

void QuaymarkLiteApp::_build_ui() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* grid = new_layout<QGridLayout>(central, {}, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 0);
  grid->setRowStretch(2, 1);

  // Row 0: the link block; rows 0 and 1, column 1: the logo, when it can be loaded.
  _link_row = new LinkRow(QString::fromLatin1(EVENTS_LIST_URL), central);
  grid->addWidget(_link_row, 0, 0);
  _logo_label = make_logo_label(_resource_path(_resource_root, QStringLiteral("QUAYMARK.png")), central);
  if (_logo_label != nullptr) grid->addWidget(_logo_label, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignTop);
  // Row 1: the status line; row 2: the tabs, the offline tools beside them; row 3: the bottom bar.
  _status_label = make_status_label(central);
  grid->addWidget(_status_label, 1, 0);
  _window_tabs = new WindowTabs(central);
  grid->addWidget(_window_tabs, 2, 0);
  // In the tab bar's free corner: seen from every tab, and no height taken from the marks or map.
  _offline_row = new OfflineRow(_window_tabs->tabs());
  _window_tabs->tabs()->setCornerWidget(_offline_row, Qt::TopRightCorner);
  _bottom_bar = new BottomBar(_dark, central);
  for (OutputSlot& slot : _outputs) slot.bar_label = _bottom_bar->add_output_status();
  grid->addWidget(_bottom_bar, 3, 0, 1, 2);

  _url_entry = _link_row->url_entry();
  _load_btn = _link_row->load_button();
  _class_frame = _link_row->class_row();
  _marks_panel = _window_tabs->marks_panel();
  _console_panel = _window_tabs->console_panel();
  _theme_switch = _bottom_bar->theme_switch();

  connect(_link_row, &LinkRow::load_requested, this, &QuaymarkLiteApp::_load_race);
  connect(_link_row, &LinkRow::cancel_requested, this, &QuaymarkLiteApp::_cancel_load);
  // Window-wide, so that they work from any tab and whatever has the focus.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::_cancel_load);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::_send_course_again);
  connect(_link_row, &LinkRow::paste_requested, this, &QuaymarkLiteApp::_paste_url);
  connect(_link_row, &LinkRow::events_link_requested, this,
          [this] { _prompts.open_url(QUrl(QString::fromLatin1(EVENTS_LIST_URL))); });
  connect(_class_frame, &ClassRow::class_chosen, this, &QuaymarkLiteApp::_on_class_selected);
  connect(_marks_panel->export_button(), &QPushButton::clicked, this, &QuaymarkLiteApp::_export_marks_gpx);
  connect(_window_tabs->resend_button(), &QPushButton::clicked, this, &QuaymarkLiteApp::_send_course_again);
  connect(_offline_row, &OfflineRow::save_document_requested, this, &QuaymarkLiteApp::_save_race_document);
  connect(_offline_row, &OfflineRow::recording_toggled, this, &QuaymarkLiteApp::_set_recording);
  connect(_offline_row, &OfflineRow::replay_requested, this, &QuaymarkLiteApp::_open_replay);
  connect(_offline_row, &OfflineRow::stop_replay_requested, this, &QuaymarkLiteApp::_stop_replay);
  connect(_bottom_bar, &BottomBar::theme_switch_clicked, this, &QuaymarkLiteApp::_toggle_theme);
  connect(_bottom_bar, &BottomBar::about_requested, this, &QuaymarkLiteApp::_show_about);
  connect(_bottom_bar, &BottomBar::settings_requested, this, &QuaymarkLiteApp::_open_settings);
  connect(_bottom_bar, &BottomBar::close_requested, this, &QuaymarkLiteApp::_on_close);

  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::_on_close);
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::_show_about);
  // Spelled out: QKeySequence::Preferences is not Ctrl+, on every system.
  connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::_open_settings);
  // Return presses the button that has the focus, as in a dialog.
  for (auto* button : central->findChildren<QPushButton*>()) button->setAutoDefault(true);
  _status_label->setToolTip(plain_tooltip(_status_label->text()));

  _start_age_ticker();
}

QLabel* QuaymarkLiteApp::live_label() const {
  return _marks_panel ? _marks_panel->live_label() : nullptr;
}
bool QuaymarkLiteApp::age_ticker_pending() const {
  return _age_tick_id->isActive();
}

void QuaymarkLiteApp::show_race_title() {
  const std::string name = race_loaded() ? _forwarder.race().race_name() : std::string();
  setWindowTitle(name.empty() ? app_title()
                              : app_title() + QStringLiteral(" \u2014 ") + title_race_name(name));
}

void QuaymarkLiteApp::save_config() {
  if (auto error = _save_config(_config)) show_status(*error, true);
}

// ---------------------------------------------------------------------------------------------
// Status line, Paste, Load, appearance, Close

void QuaymarkLiteApp::_on_status(const std::string& msg) {
  relay_status(_shared, msg);
}

void QuaymarkLiteApp::show_status(const QString& text, bool problem) {
  _status_label->setText(text);
  _status_tone = problem ? TextTone::error : TextTone::muted;
  _status_label->setStyleSheet(QStringLiteral("color: %1;").arg(tone_name(_status_tone, _dark)));
  // The line is cut at the window's edge; the tooltip has all of it.
  _status_label->setToolTip(plain_tooltip(text));
  Q_EMIT status_shown(text);
}

bool QuaymarkLiteApp::race_loaded() const {
  return _forwarder.race().race_data() != nullptr;
}

void QuaymarkLiteApp::_refresh_status(const QString& msg, bool problem) {
  show_status(msg, problem);
  _update_live_btn();
}

void QuaymarkLiteApp::_paste_url() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QString text = clipboard ? clipboard->text().trimmed() : QString();
  if (!text.isEmpty()) _url_entry->setText(text);
}

void QuaymarkLiteApp::_load_race() {
  // Return in the entry is not blocked by the hidden button.
  if (_loading) return;
  const QString link = _url_entry->text().trimmed();
  if (link.isEmpty()) {
    _prompts.warning(this, app_title(), QStringLiteral("Please paste a TracTrac viewer or race-JSON URL."));
    return;
  }
  _url_last = link;
  _config["url"] = link.toStdString();
  save_config();
  // A recording holds one race, and a replay gives way to the race asked for.
  end_recording();
  end_replay(false);

  OpenRequest request;
  request.link = link.toStdString();
  // Looked up here: the settings belong to the UI thread.
  if (const auto document = parse_tractrac_url(request.link))
    request.class_id = remembered_class(_config, *document);
  request.only_known_class = true;
  request.stop_live_first = true;
  request.go_live = true;
  request.push = true;
  start_open(std::move(request));
}

void QuaymarkLiteApp::start_open(OpenRequest request) {
  show_status(QStringLiteral("Loading\u2026"));
  _loading = true;
  _link_row->set_loading(true);
  // A class change while the forwarder replaces the race would mix the old race and the new one.
  _class_frame->setEnabled(false);
  _forwarder.open_race(std::move(request));
}

void QuaymarkLiteApp::_cancel_load() {
  if (!_loading || !cancel_button()->isEnabled()) return;
  // The forwarder answers with the load's end, cancelled or, when it came first, finished.
  cancel_button()->setEnabled(false);
  _forwarder.cancel_load();
}

void QuaymarkLiteApp::_after_load(bool ok) {
  _loading = false;
  _link_row->set_loading(false);
  resend_button()->setEnabled(race_loaded());
  _offline_row->save_document_button()->setEnabled(race_loaded());
  if (_feed_switch->replay_source()) {
    if (ok) {
      _replay_clock->start();
      _replay_tick();
      show_status(_replay_text);
    } else {
      // The recording's race did not load: nothing is replayed.
      _feed_switch->end_replay();
    }
  }
  _class_frame->setEnabled(true);
  show_race_title();
  _refresh_class_dropdown();
  _rebuild_marks_table();
  _update_live_btn();
}

void QuaymarkLiteApp::_on_close() {
  if (_closing) return;
  _closing = true;
  const QString typed = _url_entry->text().trimmed();
  _config["url"] = (typed.isEmpty() ? _url_last : typed).toStdString();
  remember_window();
  save_config();
  _cancel_heartbeat();
  _age_tick_id->stop();
  _replay_clock->stop();
  end_recording();
  close_outputs();
  _forwarder.stop_race_feed();
  hide();
  _options.end_process();
}

void QuaymarkLiteApp::closeEvent(QCloseEvent* event) {
  _on_close();
  event->accept();
}

// ---------------------------------------------------------------------------------------------
// Dialogs

void QuaymarkLiteApp::_open_settings() {
  auto* dialog = new SettingsDialog(this, _config, _prompts, _resource_root, [this] {
    save_config();
    _apply_outputs();
  });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void QuaymarkLiteApp::_show_about() {
  show_about_dialog(this, _prompts, _resource_root);
}

}  // namespace quaymark
