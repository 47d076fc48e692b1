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

void QuaymarkLiteApp::_on_marks_changed() {
  relay_marks_changed(_shared);
}

void QuaymarkLiteApp::_do_refresh_marks() {
  // Cleared before reading the race, so a change arriving now arms the next refresh.
  _shared->_tractrac_refresh_pending = false;
  try {
    _update_mark_positions();
  } catch (...) {
    // The table stays as it was until the next change.
  }
}

void QuaymarkLiteApp::_rebuild_marks_table() {
  _marks_panel->model()->rebuild(_forwarder.race());
  _window_tabs->show_race(_forwarder.race(), wall_clock_seconds());
}

void QuaymarkLiteApp::_update_mark_positions() {
  _marks_panel->model()->update_positions(_forwarder.race());
  // What moved, for the table's highlights and the map, in the same coalesced refresh.
  _window_tabs->show_race(_forwarder.race(), wall_clock_seconds());
}

void QuaymarkLiteApp::_start_age_ticker() {
  _age_tick_id->start(AGE_TICK_MS);
}

void QuaymarkLiteApp::_age_tick() {
  _marks_panel->model()->tick_ages(_forwarder.race(), wall_clock_seconds());
  // Ages on the map, and highlights whose minute is over.
  _window_tabs->show_race(_forwarder.race(), wall_clock_seconds());
  _age_tick_id->start(AGE_TICK_MS);
}

void QuaymarkLiteApp::_export_marks_gpx() {
  const RaceStore& race = _forwarder.race();
  std::vector<GpxWaypoint> waypoints;
  for (const auto& mark : race.marks_list()) {
    const MarkPosition pos = race.position_of(*mark);
    if (pos.has_position())
      waypoints.push_back(GpxWaypoint{mark->display_name, *pos.lat, *pos.lon, mark->is_static});
  }
  GpxExportPlace place;
  if (auto folder = settings_text(_config, "gpx_folder")) place.folder = QString::fromStdString(*folder);
  if (race.race_data() != nullptr) place.race_name = QString::fromStdString(race.race_name());
  const QString written = export_marks_gpx(this, waypoints, _prompts, place);
  // The next export opens where this one went.
  if (!written.isEmpty() && written != place.folder) {
    _config["gpx_folder"] = written.toStdString();
    save_config();
  }
}

// ---------------------------------------------------------------------------------------------
// Class row, live indicator

void QuaymarkLiteApp::show_live_state(const QString& text, TextTone tone) {
  const bool changed = _marks_panel->live_label()->text() != text;
  _live_shown = {text, tone};
  _marks_panel->set_live_state(text, tone_name(tone, _dark));
  if (changed) Q_EMIT live_state_shown(text);
}

void QuaymarkLiteApp::_update_live_btn() {
  if (_marks_panel == nullptr) return;
  // Green only while the feed is connected: a feed that is trying its servers again is not live.
  switch (_forwarder.live_state()) {
    case LiveState::live:
      show_live_state(QStringLiteral("\u25CF Live"), TextTone::good);
      return;
    case LiveState::reconnecting:
      show_live_state(QStringLiteral("\u25CC Reconnecting\u2026"), TextTone::waiting);
      return;
    case LiveState::not_live:
      break;
  }
  if (_forwarder.race().is_historical()) {
    show_live_state(QStringLiteral("\u25CB Historical"), TextTone::muted);
  } else {
    show_live_state(QStringLiteral("\u25CB Not live"), TextTone::muted);
  }
}

void QuaymarkLiteApp::_on_live_changed() {
  // Cleared before reading the feed, so a change arriving now arms the next refresh.
  _shared->_live_refresh_pending = false;
  _update_live_btn();
}

void QuaymarkLiteApp::_refresh_class_dropdown() {
  if (_class_frame == nullptr) return;
  const RaceStore& race = _forwarder.race();
  std::vector<std::pair<std::string, std::string>> classes;  // (id, name)
  if (const auto table = race.classes()) {
    for (const auto& [id, name] : *table) classes.emplace_back(id, name);
  }
  _class_id_by_name = _class_frame->show_classes(std::move(classes), race.selected_class_id());
}

void QuaymarkLiteApp::_on_class_selected(const QString& name) {
  const auto found = _class_id_by_name.find(name);
  if (found == _class_id_by_name.end()) return;
  const std::string id = found->second;
  const RaceStore& race = _forwarder.race();
  if (race.selected_class_id() == id) return;

  remember_class(_config, race.race_json_url().value_or(std::string()), id);
  save_config();

  _rebuild_marks_table();
  _forwarder.choose_class(id);
}

void QuaymarkLiteApp::_send_course_again() {
  if (!resend_button()->isEnabled()) return;
  _forwarder.push_course();
}

}  // namespace quaymark
