// The window's marks: the table and the map refreshed from the forwarder's race, the ages that
// tick, the GPX export, the class row, the live indicator and "Send course again".
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "main_lite/class_live_controls.hpp"
#include "main_lite/gpx_export.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/window_tabs.hpp"
#include "settings/settings_json.hpp"

namespace quaymark {

// ---------------------------------------------------------------------------------------------
// Marks table

void QuaymarkLiteApp::on_marks_changed() {
  relay_marks_changed(shared_);
}

void QuaymarkLiteApp::do_refresh_marks() {
  // Cleared before reading the race, so a change arriving now arms the next refresh.
  shared_->_tractrac_refresh_pending = false;
  try {
    update_mark_positions();
  } catch (...) {
    // The table stays as it was until the next change.
  }
}

void QuaymarkLiteApp::rebuild_marks_table() {
  marks_panel_->model()->rebuild(forwarder_.race());
  window_tabs_->show_race(forwarder_.race(), wall_clock_seconds());
}

void QuaymarkLiteApp::update_mark_positions() {
  marks_panel_->model()->update_positions(forwarder_.race());
  // What moved, for the table's highlights and the map, in the same coalesced refresh.
  window_tabs_->show_race(forwarder_.race(), wall_clock_seconds());
}

void QuaymarkLiteApp::start_age_ticker() {
  age_tick_id_->start(AGE_TICK_MS);
}

void QuaymarkLiteApp::age_tick() {
  marks_panel_->model()->tick_ages(forwarder_.race(), wall_clock_seconds());
  // Ages on the map, and highlights whose minute is over.
  window_tabs_->show_race(forwarder_.race(), wall_clock_seconds());
  age_tick_id_->start(AGE_TICK_MS);
}

void QuaymarkLiteApp::export_marks_gpx() {
  const RaceStore& race = forwarder_.race();
  const auto latest = race.positions();  // one moment for the whole step
  std::vector<GpxWaypoint> waypoints;
  for (const auto& mark : race.marks_list()) {
    const MarkPosition pos = RaceStore::position_in(*latest, *mark);
    if (pos.has_position())
      waypoints.push_back(GpxWaypoint{mark->display_name, *pos.lat, *pos.lon, mark->is_static});
  }
  GpxExportPlace place;
  if (auto folder = settings_text(config_, "gpx_folder")) place.folder = QString::fromStdString(*folder);
  if (race.race_data() != nullptr) place.race_name = QString::fromStdString(race.race_name());
  const QString written = quaymark::export_marks_gpx(this, waypoints, prompts_, place);
  // The next export opens where this one went.
  if (!written.isEmpty() && written != place.folder) {
    config_["gpx_folder"] = written.toStdString();
    save_config();
  }
}

// ---------------------------------------------------------------------------------------------
// Class row, live indicator

void QuaymarkLiteApp::show_live_state(const QString& text, TextTone tone) {
  const bool changed = marks_panel_->live_label()->text() != text;
  live_shown_ = {text, tone};
  marks_panel_->set_live_state(text, tone_name(tone, dark_));
  if (changed) Q_EMIT live_state_shown(text);
}

void QuaymarkLiteApp::update_live_btn() {
  if (marks_panel_ == nullptr) return;
  // Green only while the feed is connected: a feed that is trying its servers again is not live.
  switch (forwarder_.live_state()) {
    case LiveState::live:
      show_live_state(QStringLiteral("\u25CF Live"), TextTone::good);
      return;
    case LiveState::reconnecting:
      show_live_state(QStringLiteral("\u25CC Reconnecting\u2026"), TextTone::waiting);
      return;
    case LiveState::not_live:
      break;
  }
  if (forwarder_.race().is_historical()) {
    show_live_state(QStringLiteral("\u25CB Historical"), TextTone::muted);
  } else {
    show_live_state(QStringLiteral("\u25CB Not live"), TextTone::muted);
  }
}

void QuaymarkLiteApp::on_live_changed() {
  // Cleared before reading the feed, so a change arriving now arms the next refresh.
  shared_->_live_refresh_pending = false;
  update_live_btn();
}

void QuaymarkLiteApp::refresh_class_dropdown() {
  if (class_frame_ == nullptr) return;
  const RaceStore& race = forwarder_.race();
  std::vector<std::pair<std::string, std::string>> classes;  // (id, name)
  if (const auto table = race.classes()) {
    for (const auto& [id, name] : *table) classes.emplace_back(id, name);
  }
  class_id_by_name_ = class_frame_->show_classes(std::move(classes), race.selected_class_id());
}

void QuaymarkLiteApp::on_class_selected(const QString& name) {
  const auto found = class_id_by_name_.find(name);
  if (found == class_id_by_name_.end()) return;
  const std::string id = found->second;
  const RaceStore& race = forwarder_.race();
  if (race.selected_class_id() == id) return;

  remember_class(config_, race.race_json_url().value_or(std::string()), id);
  save_config();

  rebuild_marks_table();
  forwarder_.choose_class(id);
}

void QuaymarkLiteApp::send_course_again() {
  if (!resend_button()->isEnabled()) return;
  forwarder_.push_course();
}

}  // namespace quaymark
