// The window's frame: its size and place, kept on the screen and remembered for the next start,
// and its appearance, light or dark.
#include <optional>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QRect>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>

#include "main_lite/bottom_bar.hpp"
#include "main_lite/layout_helpers.hpp"
#include "main_lite/link_row.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/theme.hpp"
#include "main_lite/toggle_switch.hpp"
#include "main_lite/window_tabs.hpp"
#include "settings/settings_json.hpp"

namespace quaymark {

namespace {

namespace json = boost::json;

// The window's size before any is saved.
constexpr int DEFAULT_WIDTH = 800;
constexpr int DEFAULT_HEIGHT = 520;

// The `window` member of the settings: where the window was and how large, when all four
// numbers are there and the size is not empty.
std::optional<QRect> saved_window_rect(const json::object& config) {
  const auto* window = config.if_contains("window");
  if (window == nullptr || !window->is_object()) return std::nullopt;
  const json::object& member = window->get_object();
  const auto x = settings_whole_number(member.if_contains("x"));
  const auto y = settings_whole_number(member.if_contains("y"));
  const auto width = settings_whole_number(member.if_contains("width"));
  const auto height = settings_whole_number(member.if_contains("height"));
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return QRect(*x, *y, *width, *height);
}

}  // namespace

void QuaymarkLiteApp::place_window() {
  const std::optional<QRect> saved = saved_window_rect(config_);
  QScreen* screen = saved ? QGuiApplication::screenAt(saved->topLeft()) : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  QRect wanted = saved.value_or(QRect(0, 0, DEFAULT_WIDTH, DEFAULT_HEIGHT));
  if (screen != nullptr) {
    const QRect room = screen->availableGeometry();
    // On a small or scaled screen the least size could still push the bottom bar off it.
    setMinimumSize(minimumSize().boundedTo(room.size()));
    if (!saved) wanted.moveCenter(room.center());
    wanted = kept_inside(wanted, room);
  }
  resize(wanted.size());
  if (saved) move(wanted.topLeft());
}

void QuaymarkLiteApp::keep_frame_on_screen() {
  QScreen* shown_on = screen();
  if (shown_on == nullptr) return;
  const QRect room = shown_on->availableGeometry();
  const QRect frame = frameGeometry();
  const QSize extra = frame.size() - size();
  setMinimumSize(minimumSize().boundedTo(room.size() - extra));
  const QRect kept = kept_inside(frame, room);
  if (kept == frame) return;
  resize(kept.size() - extra);
  move(kept.topLeft());
}

void QuaymarkLiteApp::remember_window() {
  const QRect shown = isMaximized() || isFullScreen() ? normalGeometry() : QRect(pos(), size());
  if (shown.isEmpty()) return;
  config_["window"] =
      json::object{{"x", shown.x()}, {"y", shown.y()}, {"width", shown.width()}, {"height", shown.height()}};
}

void QuaymarkLiteApp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The frame's size is known only now; the size and place chosen before leave it out.
  if (frame_placed_) return;
  frame_placed_ = true;
  keep_frame_on_screen();
}

void QuaymarkLiteApp::apply_appearance_now(bool dark) {
  dark_ = dark;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_appearance(*app, dark);
  apply_text_tones();
}

void QuaymarkLiteApp::apply_text_tones() {
  if (bottom_bar_ == nullptr) return;  // before the window is built
  const QString muted = QStringLiteral("color: %1;").arg(tone_name(TextTone::muted, dark_));
  status_label_->setStyleSheet(QStringLiteral("color: %1;").arg(tone_name(status_tone_, dark_)));
  link_row_->hint_label()->setStyleSheet(muted);
  console_panel_->set_dark(dark_);
  window_tabs_->set_dark(dark_);
  for (std::size_t slot = 0; slot < outputs_.size(); ++slot) show_output_status(slot);
  if (!exp_shown_.first.isEmpty()) set_exp_indicator(exp_shown_.first, exp_shown_.second);
  if (!live_shown_.first.isEmpty()) show_live_state(live_shown_.first, live_shown_.second);
}

void QuaymarkLiteApp::toggle_theme() {
  const bool dark = !dark_;
  apply_appearance_now(dark);
  {
    const QSignalBlocker block(theme_switch_);
    theme_switch_->setText(dark ? QStringLiteral("Dark") : QStringLiteral("Light"));
    theme_switch_->setChecked(dark);
  }
  theme_switch_->updateGeometry();
  config_["theme"] = dark ? "dark" : "light";
  save_config();
}

}  // namespace quaymark
