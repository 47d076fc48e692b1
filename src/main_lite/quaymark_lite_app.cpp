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
#include "main_lite/theme.hpp"
#include "main_lite/toggle_switch.hpp"
#include "main_lite/window_tabs.hpp"
#include "settings/settings_file.hpp"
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
      prompts_(prompts),
      resource_root_(std::move(resource_root)),
      options_(std::move(options)),
      shared_(std::make_shared<WindowShared>()),
      feed_switch_(offline::FeedSwitch::create(live_clients(options_.timings))),
      forwarder_(
          window_forwarder_events(shared_), make_outputs(), switched_timings(options_.timings, feed_switch_),
          ForwarderPolicy{options_.live_renewal, false, switched_fetch(feed_switch_), kept_races_folder()}) {
  if (!options_.end_process) options_.end_process = default_end_process;
  {
    std::lock_guard lock(shared_->_mutex);
    shared_->_window = this;
  }

  setWindowTitle(app_title());
  setMinimumSize(600, 400);
  set_window_icon_from(this, _resource_path(resource_root_, QStringLiteral("QUAYMARKICON.ico")));

  LoadedSettings loaded = read_settings_file();
  config_ = std::move(loaded.settings);
  if (auto url = settings_text(config_, "url"); url && !url->empty())
    url_last_ = QString::fromStdString(*url);

  dark_ = appearance_from_text(options_.system_appearance).value_or(true);
  if (auto theme = settings_text(config_, "theme")) {
    if (auto chosen = appearance_from_text(QString::fromStdString(*theme))) dark_ = *chosen;
  }
  apply_appearance_now(dark_);

  age_tick_id_ = new QTimer(this);
  age_tick_id_->setSingleShot(true);
  connect(age_tick_id_, &QTimer::timeout, this, &QuaymarkLiteApp::age_tick);
  replay_clock_ = new QTimer(this);
  replay_clock_->setInterval(REPLAY_CLOCK_MS);
  connect(replay_clock_, &QTimer::timeout, this, &QuaymarkLiteApp::replay_tick);
  // A race document or a recording dropped anywhere on the window opens.
  setAcceptDrops(true);

  build_ui();
  live_shown_ = {marks_panel_->live_label()->text(), TextTone::muted};
  apply_text_tones();
  apply_outputs();
  if (!url_last_.isEmpty()) url_entry_->setText(url_last_);
  // A settings file that could not be read is said once, after the link's own status.
  if (loaded.notice) show_status(QString::fromStdString(*loaded.notice), true);
  place_window();
}

QuaymarkLiteApp::~QuaymarkLiteApp() {
  {
    std::lock_guard lock(shared_->_mutex);
    shared_->_window = nullptr;
  }
  // The program ends in on_close without coming here; this is for windows that are destroyed
  // while the process goes on (tests): the forwarder stops its feed, timers and loop as it goes.
  end_recording(true);
  close_outputs();
}

// ---------------------------------------------------------------------------------------------
// Layout

void QuaymarkLiteApp::build_ui() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* grid = new_layout<QGridLayout>(central, {}, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 0);
  grid->setRowStretch(2, 1);

  // Row 0: the link block; rows 0 and 1, column 1: the logo, when it can be loaded.
  link_row_ = new LinkRow(QString::fromLatin1(EVENTS_LIST_URL), central);
  grid->addWidget(link_row_, 0, 0);
  logo_label_ = make_logo_label(_resource_path(resource_root_, QStringLiteral("QUAYMARK.png")), central);
  if (logo_label_ != nullptr) grid->addWidget(logo_label_, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignTop);
  // Row 1: the status line; row 2: the tabs, the offline tools beside them; row 3: the bottom bar.
  status_label_ = make_status_label(central);
  grid->addWidget(status_label_, 1, 0);
  window_tabs_ = new WindowTabs(central);
  grid->addWidget(window_tabs_, 2, 0);
  // In the tab bar's free corner: seen from every tab, and no height taken from the marks or map.
  offline_row_ = new OfflineRow(window_tabs_->tabs());
  window_tabs_->tabs()->setCornerWidget(offline_row_, Qt::TopRightCorner);
  bottom_bar_ = new BottomBar(dark_, central);
  for (OutputSlot& slot : outputs_) slot.bar_label = bottom_bar_->add_output_status();
  grid->addWidget(bottom_bar_, 3, 0, 1, 2);

  url_entry_ = link_row_->url_entry();
  load_btn_ = link_row_->load_button();
  class_frame_ = link_row_->class_row();
  marks_panel_ = window_tabs_->marks_panel();
  console_panel_ = window_tabs_->console_panel();
  theme_switch_ = bottom_bar_->theme_switch();

  connect(link_row_, &LinkRow::load_requested, this, &QuaymarkLiteApp::load_race);
  connect(link_row_, &LinkRow::cancel_requested, this, &QuaymarkLiteApp::cancel_load);
  // Window-wide, so that they work from any tab and whatever has the focus.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::cancel_load);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::send_course_again);
  connect(link_row_, &LinkRow::paste_requested, this, &QuaymarkLiteApp::paste_url);
  connect(link_row_, &LinkRow::events_link_requested, this,
          [this] { prompts_.open_url(QUrl(QString::fromLatin1(EVENTS_LIST_URL))); });
  connect(class_frame_, &ClassRow::class_chosen, this, &QuaymarkLiteApp::on_class_selected);
  connect(marks_panel_->export_button(), &QPushButton::clicked, this, &QuaymarkLiteApp::export_marks_gpx);
  connect(window_tabs_->resend_button(), &QPushButton::clicked, this, &QuaymarkLiteApp::send_course_again);
  connect(offline_row_, &OfflineRow::save_document_requested, this, &QuaymarkLiteApp::save_race_document);
  connect(offline_row_, &OfflineRow::recording_toggled, this, &QuaymarkLiteApp::set_recording);
  connect(offline_row_, &OfflineRow::replay_requested, this, &QuaymarkLiteApp::open_replay);
  connect(offline_row_, &OfflineRow::stop_replay_requested, this, &QuaymarkLiteApp::stop_replay);
  connect(bottom_bar_, &BottomBar::theme_switch_clicked, this, &QuaymarkLiteApp::toggle_theme);
  connect(bottom_bar_, &BottomBar::about_requested, this, &QuaymarkLiteApp::show_about);
  connect(bottom_bar_, &BottomBar::settings_requested, this, &QuaymarkLiteApp::open_settings);
  connect(bottom_bar_, &BottomBar::close_requested, this, &QuaymarkLiteApp::on_close);

  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::on_close);
  connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::show_about);
  // Spelled out: QKeySequence::Preferences is not Ctrl+, on every system.
  connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this), &QShortcut::activated, this,
          &QuaymarkLiteApp::open_settings);
  // Return presses the button that has the focus, as in a dialog.
  for (auto* button : central->findChildren<QPushButton*>()) button->setAutoDefault(true);
  status_label_->setToolTip(plain_tooltip(status_label_->text()));

  start_age_ticker();
}

QLabel* QuaymarkLiteApp::live_label() const {
  return marks_panel_ ? marks_panel_->live_label() : nullptr;
}
bool QuaymarkLiteApp::age_ticker_pending() const {
  return age_tick_id_->isActive();
}

void QuaymarkLiteApp::show_race_title() {
  const std::string name = race_loaded() ? forwarder_.race().race_name() : std::string();
  setWindowTitle(name.empty() ? app_title()
                              : app_title() + QStringLiteral(" \u2014 ") + title_race_name(name));
}

void QuaymarkLiteApp::save_config() {
  if (auto error = save_settings(config_)) show_status(QString::fromStdString(*error), true);
}

// ---------------------------------------------------------------------------------------------
// Status line, Paste, Load, appearance, Close

void QuaymarkLiteApp::on_status(const std::string& msg) {
  relay_status(shared_, msg);
}

void QuaymarkLiteApp::show_status(const QString& text, bool problem) {
  status_label_->setText(text);
  status_tone_ = problem ? TextTone::error : TextTone::muted;
  status_label_->setStyleSheet(QStringLiteral("color: %1;").arg(tone_name(status_tone_, dark_)));
  // The line is cut at the window's edge; the tooltip has all of it.
  status_label_->setToolTip(plain_tooltip(text));
  Q_EMIT status_shown(text);
}

bool QuaymarkLiteApp::race_loaded() const {
  return forwarder_.race().race_data() != nullptr;
}

void QuaymarkLiteApp::refresh_status(const QString& msg, bool problem) {
  show_status(msg, problem);
  update_live_btn();
}

void QuaymarkLiteApp::paste_url() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QString text = clipboard ? clipboard->text().trimmed() : QString();
  if (!text.isEmpty()) url_entry_->setText(text);
}

void QuaymarkLiteApp::load_race() {
  // Return in the entry is not blocked by the hidden button.
  if (loading_) return;
  const QString link = url_entry_->text().trimmed();
  if (link.isEmpty()) {
    prompts_.warning(this, app_title(), QStringLiteral("Please paste a TracTrac viewer or race-JSON URL."));
    return;
  }
  url_last_ = link;
  config_["url"] = link.toStdString();
  save_config();
  // A recording holds one race, and a replay gives way to the race asked for.
  end_recording();
  end_replay(false);

  OpenRequest request;
  request.link = link.toStdString();
  // Looked up here: the settings belong to the UI thread.
  if (const auto document = parse_tractrac_url(request.link))
    request.class_id = remembered_class(config_, *document);
  request.only_known_class = true;
  request.stop_live_first = true;
  request.go_live = true;
  request.push = true;
  start_open(std::move(request));
}

void QuaymarkLiteApp::start_open(OpenRequest request) {
  show_status(QStringLiteral("Loading\u2026"));
  loading_ = true;
  link_row_->set_loading(true);
  // A class change while the forwarder replaces the race would mix the old race and the new one.
  class_frame_->setEnabled(false);
  forwarder_.open_race(std::move(request));
}

void QuaymarkLiteApp::cancel_load() {
  if (!loading_ || !cancel_button()->isEnabled()) return;
  // The forwarder answers with the load's end, cancelled or, when it came first, finished.
  cancel_button()->setEnabled(false);
  forwarder_.cancel_load();
}

void QuaymarkLiteApp::after_load(bool ok) {
  loading_ = false;
  link_row_->set_loading(false);
  resend_button()->setEnabled(race_loaded());
  offline_row_->save_document_button()->setEnabled(race_loaded());
  if (feed_switch_->replay_source()) {
    if (ok) {
      replay_clock_->start();
      replay_tick();
      show_status(replay_text_);
    } else {
      // The recording's race did not load: nothing is replayed.
      feed_switch_->end_replay();
    }
  }
  class_frame_->setEnabled(true);
  show_race_title();
  refresh_class_dropdown();
  rebuild_marks_table();
  update_live_btn();
}

void QuaymarkLiteApp::on_close() {
  if (closing_) return;
  closing_ = true;
  const QString typed = url_entry_->text().trimmed();
  config_["url"] = (typed.isEmpty() ? url_last_ : typed).toStdString();
  remember_window();
  save_config();
  cancel_heartbeat();
  age_tick_id_->stop();
  replay_clock_->stop();
  end_recording();
  close_outputs();
  forwarder_.stop_race_feed();
  hide();
  options_.end_process();
}

void QuaymarkLiteApp::closeEvent(QCloseEvent* event) {
  on_close();
  event->accept();
}

// ---------------------------------------------------------------------------------------------
// Dialogs

void QuaymarkLiteApp::open_settings() {
  auto* dialog = new SettingsDialog(this, config_, prompts_, resource_root_, [this] {
    save_config();
    apply_outputs();
  });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void QuaymarkLiteApp::show_about() {
  show_about_dialog(this, prompts_, resource_root_);
}

}  // namespace quaymark
