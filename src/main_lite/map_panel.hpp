// The Map tab: the course map of the loaded race over its view, the marks without a position in
// the top-left corner, what is known of the mark under the pointer (or the selected one) in the
// bottom-right, and under it "Fit course". Fed on every refresh of the window; the view fits the
// course on its first show and after a load or a class change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <QString>
#include <QWidget>

#include "geo/geometry.hpp"

class QLabel;
class QPushButton;

namespace quaymark {

class MapScene;
class MapView;
class MarkMoves;
class RaceStore;

// The corner list shows this many marks without a position; a line counts the rest.
inline constexpr int UNPOSITIONED_SHOWN = 8;

class MapPanel : public QWidget {
  Q_OBJECT

 public:
  MapPanel(const MarkMoves& moves, QWidget* parent = nullptr);

  // The race as it is now (`now`: seconds since the epoch). A new race or class anchors the map
  // anew and fits the course once the view can be seen.
  void show_race(const RaceStore& race, double now);
  void set_dark(bool dark);
  // Selects a mark on the map (none: empty), as the marks table asks; reports nothing.
  void select_mark(const std::string& uuid);
  const std::string& selected_mark() const;
  void fit_course();

  MapView* view() const { return view_; }
  MapScene* scene() const { return scene_; }
  QPushButton* fit_button() const { return fit_button_; }
  QLabel* unpositioned_label() const { return unpositioned_; }
  QLabel* info_label() const { return info_; }
  const std::optional<geo::LocalProjection>& projection() const { return projection_; }
  bool fit_pending() const { return fit_pending_; }

  // What the info box says of a mark of the picture; empty for a mark it does not hold.
  QString mark_info(const std::string& uuid) const;

 Q_SIGNALS:
  // A click on the map chose a mark (empty: a click on the sea).
  void mark_chosen(const QString& uuid);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void try_fit();
  void show_overlays();
  void place_overlays();

  const MarkMoves& moves_;
  MapScene* scene_ = nullptr;
  MapView* view_ = nullptr;
  QPushButton* fit_button_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* unpositioned_ = nullptr;
  QLabel* info_ = nullptr;
  std::optional<std::pair<std::uint64_t, std::optional<std::string>>> shown_race_;
  std::optional<geo::LocalProjection> projection_;
  bool fit_pending_ = true;
  // The view shows the course as last fitted, not zoomed or panned since: a resize fits again.
  bool fitted_ = false;
  double now_ = 0.0;
  std::string hovered_;
};

}  // namespace quaymark
