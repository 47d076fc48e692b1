#include "main_lite/map_panel.hpp"

#include <utility>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>

#include "forwarding/race_store.hpp"
#include "main_lite/layout_helpers.hpp"
#include "main_lite/map_moves.hpp"
#include "main_lite/map_picture.hpp"
#include "main_lite/map_scene.hpp"
#include "main_lite/map_view.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/theme.hpp"

namespace quaymark {

namespace {

constexpr int OVERLAY_GAP = 10;

QString overlay_style(const MapColours& colours) {
  return QStringLiteral(
             "QLabel { color: %1; background: rgba(%2, %3, %4, %5); border-radius: 4px; padding: 4px 6px; }")
      .arg(colours.text.name())
      .arg(colours.overlay_back.red())
      .arg(colours.overlay_back.green())
      .arg(colours.overlay_back.blue())
      .arg(colours.overlay_back.alpha());
}

}  // namespace

MapPanel::MapPanel(const MarkMoves& moves, QWidget* parent) : QWidget(parent), moves_(moves) {
  auto* grid = new_layout<QGridLayout>(this, {0, 4, 0, 0}, 0);
  scene_ = new MapScene(this);
  view_ = new MapView(scene_, this);
  QHBoxLayout* row_layout = add_body_and_row(grid, view_, {0, 4, 0, 4}, 8);
  QWidget* row = row_layout->parentWidget();
  fit_button_ = make_button(QStringLiteral("Fit course"), 0, nullptr, row);
  fit_button_->setToolTip(QStringLiteral("Show the whole course"));
  hint_ =
      new_text_label(QStringLiteral("Drag to pan, wheel or pinch to zoom, click a mark to select it"), row);
  row_layout->addWidget(fit_button_);
  row_layout->addWidget(hint_);
  row_layout->addStretch(1);

  unpositioned_ = new_text_label({}, view_->viewport());
  unpositioned_->setObjectName(QStringLiteral("mapUnpositioned"));
  unpositioned_->setAttribute(Qt::WA_TransparentForMouseEvents);
  unpositioned_->hide();
  info_ = new_text_label({}, view_->viewport());
  info_->setObjectName(QStringLiteral("mapInfo"));
  info_->setAttribute(Qt::WA_TransparentForMouseEvents);
  info_->hide();

  connect(fit_button_, &QPushButton::clicked, this, &MapPanel::fit_course);
  connect(view_, &MapView::zoomed, scene_, &MapScene::set_zoom);
  scene_->set_zoom(view_->pixels_per_metre());
  connect(view_, &MapView::moved_by_user, this, [this] { fitted_ = false; });
  connect(view_, &MapView::resized, this, [this] {
    place_overlays();
    if (fitted_) fit_course();
    try_fit();
  });
  connect(view_, &MapView::mark_hovered, this, [this](const QString& uuid) {
    hovered_ = uuid.toStdString();
    show_overlays();
  });
  connect(view_, &MapView::mark_clicked, this, [this](const QString& uuid) {
    select_mark(uuid.toStdString());
    Q_EMIT mark_chosen(uuid);
  });
  set_dark(true);
}

void MapPanel::show_race(const RaceStore& race, double now) {
  now_ = now;
  const auto tables = race.snapshot();
  const std::pair<std::uint64_t, std::optional<std::string>> key{tables->generation,
                                                                 tables->selected_class_id};
  if (shown_race_ != key) {
    shown_race_ = key;
    projection_.reset();
    fit_pending_ = true;
  }
  // A race whose marks have no position yet is anchored at its first positions.
  if (!projection_) {
    projection_ = projection_for(race);
    if (projection_) fit_pending_ = true;
  }
  scene_->show_picture(build_map_picture(race, moves_, projection_.value_or(geo::LocalProjection{}), now));
  show_overlays();
  if (fit_pending_) try_fit();
}

void MapPanel::set_dark(bool dark) {
  scene_->set_dark(dark);
  view_->set_colours(scene_->colours());
  const QString style = overlay_style(scene_->colours());
  unpositioned_->setStyleSheet(style);
  info_->setStyleSheet(style);
  hint_->setStyleSheet(QStringLiteral("color: %1;").arg(tone_name(TextTone::muted, dark)));
}

void MapPanel::select_mark(const std::string& uuid) {
  scene_->select_mark(uuid);
  show_overlays();
}

const std::string& MapPanel::selected_mark() const {
  return scene_->selected_mark();
}

void MapPanel::fit_course() {
  const auto& bounds = scene_->picture().course_bounds;
  if (!bounds) return;
  view_->fit(*bounds);
  fitted_ = true;
}

void MapPanel::try_fit() {
  if (!fit_pending_ || !view_->isVisible() || view_->viewport()->width() <= 0) return;
  if (!scene_->picture().course_bounds) return;
  fit_pending_ = false;
  fit_course();
}

void MapPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  place_overlays();
  try_fit();
}

QString MapPanel::mark_info(const std::string& uuid) const {
  for (const MapMark& mark : scene_->picture().marks) {
    if (mark.uuid != uuid) continue;
    QStringList lines{mark.name};
    if (mark.position) {
      lines << QString::fromStdString(geo::latitude_dm(mark.position->lat) + "  " +
                                      geo::longitude_dm(mark.position->lon));
    } else {
      lines << QStringLiteral("no position yet");
    }
    lines << QStringLiteral("Age: ") + format_age(mark.last_update, now_);
    if (mark.place > 0)
      lines << QStringLiteral("On the course, mark %1").arg(mark.place);
    else
      lines << (mark.on_course ? QStringLiteral("On the course") : QStringLiteral("Not on the course"));
    if (!mark.moved.isEmpty()) lines << mark.moved;
    return lines.join(QLatin1Char('\n'));
  }
  return {};
}

void MapPanel::show_overlays() {
  const QStringList& missing = scene_->picture().unpositioned;
  if (missing.isEmpty()) {
    unpositioned_->hide();
  } else {
    QStringList lines;
    for (int i = 0; i < missing.size() && i < UNPOSITIONED_SHOWN; ++i)
      lines << missing[i] + QStringLiteral(" \u2014 no position yet");
    if (missing.size() > UNPOSITIONED_SHOWN)
      lines
          << QStringLiteral("\u2026 %1 more \u2014 no position yet").arg(missing.size() - UNPOSITIONED_SHOWN);
    const QString text = lines.join(QLatin1Char('\n'));
    if (unpositioned_->text() != text) {
      unpositioned_->setText(text);
      unpositioned_->adjustSize();
    }
    unpositioned_->show();
  }
  const std::string& shown = hovered_.empty() ? scene_->selected_mark() : hovered_;
  const QString info = shown.empty() ? QString() : mark_info(shown);
  if (info.isEmpty()) {
    info_->hide();
  } else {
    if (info_->text() != info) {
      info_->setText(info);
      info_->adjustSize();
    }
    info_->show();
  }
  place_overlays();
}

void MapPanel::place_overlays() {
  const QRect area = view_->viewport()->rect();
  unpositioned_->move(OVERLAY_GAP, OVERLAY_GAP);
  // Above the scale bar's corner, at the right.
  info_->move(area.width() - info_->width() - OVERLAY_GAP, area.height() - info_->height() - OVERLAY_GAP);
}

}  // namespace quaymark
