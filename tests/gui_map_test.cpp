// The Map tab driven in the real window: a race from the local document server, moves from the
// local feed server. The marks with their names, the course's legs in order, the gate, the start
// and finish lines with length and bearing, a move's trail and highlight in the map and the table,
// the marks without a position, selection both ways, and fitting the course.
#include <QApplication>
#include <QGraphicsLineItem>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "geo/geometry.hpp"
#include "main_lite/map_items.hpp"
#include "main_lite/map_panel.hpp"
#include "main_lite/map_scene.hpp"
#include "main_lite/map_style.hpp"
#include "main_lite/map_view.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/theme.hpp"
#include "support/frame_builder.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"
#include "support/window_test_support.hpp"
#include "support/ws_server.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::FrameBuilder;
using test::read_fixture;
using test::WsTestServer;

constexpr int WAIT_MS = 10000;
const QString LIVE = QStringLiteral("\u25CF Live");

// The marks of race_map.json.
const std::string START_PIN = "7e000000-0000-4000-8000-000000000001";
const std::string COMMITTEE_BOAT = "7e000000-0000-4000-8000-000000000002";
const std::string W1 = "7e000000-0000-4000-8000-000000000003";
const std::string W1A = "7e000000-0000-4000-8000-000000000004";
const std::string GATE_S = "7e000000-0000-4000-8000-000000000005";
const std::string GATE_P = "7e000000-0000-4000-8000-000000000006";
const std::string FINISH_PIN = "7e000000-0000-4000-8000-000000000007";
const std::string FINISH_BOAT = "7e000000-0000-4000-8000-000000000008";
const std::string SAFETY = "7e000000-0000-4000-8000-000000000009";

// The race of race_map.json, on the given feed addresses.
std::string race_document(const json::array& dataservers) {
  json::object doc = json::parse(read_fixture("race_map.json")).as_object();
  doc["dataservers"] = dataservers;
  return json::serialize(doc);
}

QString text_of(const QGraphicsItem* item) {
  if (const auto* label = dynamic_cast<const MapLabel*>(item)) return label->text();
  if (const auto* badge = dynamic_cast<const LegBadge*>(item)) return badge->text();
  return {};
}

class MapTab : public test::WindowFixture<test::QuietPrompts> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    server_.route("/race.json", test::respond(200, race_document({json::value(feed_.url("/feed"))})));
    server_.route("/quiet.json", test::respond(200, race_document({})));
    options_.live_renewal = std::chrono::hours(1);
    options_.timings.heartbeat = std::chrono::hours(1);
  }
  // Shown at a size where the whole course fits.
  QuaymarkLiteApp& open_window() {
    QuaymarkLiteApp& w = WindowFixture::open_window();
    w.resize(900, 640);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    return w;
  }
  void load(const std::string& link) {
    WindowFixture::load(link);
    settle();
  }
  // Everything the forwarder has done so far has been shown, the coalesced refresh included.
  void settle() {
    WindowFixture::settle();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window_->shared()->_tractrac_refresh_pending.load(); }, WAIT_MS));
    QCoreApplication::processEvents();
  }
  void show_map() {
    window_->tabs()->setCurrentWidget(map()->parentWidget());
    QCoreApplication::processEvents();
  }
  // A live race, its history ended: the feed's moves reach the marks.
  void go_live() {
    open_window();
    load(server_.url("/race.json"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->live_label()->text() == LIVE; }, WAIT_MS));
    ASSERT_TRUE(feed_.send_binary(FrameBuilder().end_stored_data(26).take()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->forwarder().marks_history_loaded(); }, WAIT_MS));
  }
  bool feed_moves(const std::string& uuid, double lat, double lon) {
    return feed_.send_binary(FrameBuilder().mark(uuid, lat, lon, ++feed_time_).take());
  }

  MapPanel* map() const { return window_->window_tabs()->map_panel(); }
  MapScene* scene() const { return map()->scene(); }
  MapView* view() const { return map()->view(); }
  // The mark as the marks layer draws it.
  const MarksLayer::Shown& drawn(const std::string& uuid) const {
    static const MarksLayer::Shown none;
    const MarksLayer::Shown* shown = scene()->mark_shown(uuid);
    return shown != nullptr ? *shown : none;
  }
  QStringList names_drawn() const {
    QStringList names;
    for (const auto& mark : scene()->marks_layer()->marks()) {
      if (mark.visible) names << mark.name;
    }
    names.sort();
    return names;
  }
  const MapMark* shown_mark(const std::string& uuid) const {
    for (const MapMark& mark : scene()->picture().marks)
      if (mark.uuid == uuid) return &mark;
    return nullptr;
  }
  // Where the map draws a position.
  QPointF at(geo::LatLon position) const { return scene_point(*map()->projection(), position); }
  QPointF middle(geo::LatLon a, geo::LatLon b) const { return at(geo::midpoint(a, b)); }
  // The visible items of one kind, with the texts of the text items.
  std::vector<QGraphicsItem*> items_of(const QString& kind) const {
    std::vector<QGraphicsItem*> out;
    for (QGraphicsItem* item : scene()->items()) {
      if (item->data(MAP_KIND_KEY).toString() == kind && item->isVisible()) out.push_back(item);
    }
    return out;
  }
  QStringList texts_of(const QString& kind) const {
    QStringList texts;
    for (QGraphicsItem* item : items_of(kind)) {
      if (const QString text = text_of(item); !text.isEmpty()) texts << text;
    }
    texts.sort();
    return texts;
  }
  // The legs as drawn, in the order of their numbers: (number, from, to).
  std::vector<std::tuple<int, QPointF, QPointF>> legs_drawn() const {
    std::vector<std::tuple<int, QPointF, QPointF>> legs;
    for (QGraphicsItem* item : items_of(KIND_LEG)) {
      const auto* line = dynamic_cast<QGraphicsLineItem*>(item);
      if (line != nullptr)
        legs.emplace_back(item->data(MAP_ID_KEY).toInt(), line->line().p1(), line->line().p2());
    }
    std::sort(legs.begin(), legs.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    return legs;
  }
  // Whether every positioned mark of the course is drawn inside the view.
  bool course_in_view() const {
    const QRect room = view()->viewport()->rect();
    for (const MapMark& mark : scene()->picture().marks) {
      if (mark.position && mark.place > 0 && !room.contains(view()->mapFromScene(mark.at))) return false;
    }
    return true;
  }
  QPoint on_screen(const std::string& uuid) const { return view()->mapFromScene(shown_mark(uuid)->at); }
  int selected_row() const {
    const auto rows = window_->marks_panel()->table()->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.front().row() : -1;
  }
  void wheel(QPoint where, int notches) {
    QWheelEvent event(QPointF(where), QPointF(view()->viewport()->mapToGlobal(where)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view()->viewport(), &event);
  }

  WsTestServer feed_;
  test::TestHttpServer server_;
  std::uint64_t feed_time_ = 20'000;
};

const geo::LatLon PIN{54.4300, 10.2000};
const geo::LatLon BOAT{54.4302, 10.2065};
const geo::LatLon WINDWARD{54.4480, 10.2040};
const geo::LatLon OFFSET{54.4475, 10.1990};
const geo::LatLon GATE_STARBOARD{54.4330, 10.2010};
const geo::LatLon GATE_PORT{54.4331, 10.2045};
const geo::LatLon FINISH_P{54.4390, 10.2030};
const geo::LatLon FINISH_B{54.4392, 10.2075};

TEST_F(MapTab, DrawsTheMarksAndTheCourseOfTheSelectedClass) {
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(w.tabs()->tabText(1), QStringLiteral("Map"));
  EXPECT_EQ(w.tabs()->tabText(2), QStringLiteral("Console"));
  load(server_.url("/quiet.json"));
  EXPECT_TRUE(map()->fit_pending()) << "the map is not shown yet";
  show_map();
  EXPECT_FALSE(map()->fit_pending()) << "its first show fits the course";
  EXPECT_TRUE(course_in_view());

  // Every mark that has a position, with its name; the one without is listed in the corner.
  EXPECT_EQ(names_drawn(), (QStringList{"4P", "4S", "Committee boat", "Finish boat", "Finish pin",
                                        "Start pin", "W1", "W1a"}));
  EXPECT_FALSE(drawn(SAFETY).visible);
  // The symbols are where the marks are: a course mark's disc, a ring for one off the course.
  const QImage picture = view()->viewport()->grab().toImage();
  const qreal ratio = picture.devicePixelRatio();
  const auto colour_at = [&](const std::string& uuid) {
    return picture.pixelColor((QPointF(on_screen(uuid)) * ratio).toPoint());
  };
  const MapColours colours = map_colours(w.is_dark());
  EXPECT_EQ(colour_at(W1), colours.course_mark);
  EXPECT_EQ(colour_at(W1A), colours.sea) << "W1a is not on the J/70 course";
  EXPECT_TRUE(map()->unpositioned_label()->isVisible());
  EXPECT_EQ(map()->unpositioned_label()->text(), QStringLiteral("Safety \u2014 no position yet"));

  // The J/70 course (the class that sorts first): start, windward, the gate, finish; a leg runs
  // to and from the middle of a line or gate.
  ASSERT_EQ(w.forwarder().race().selected_class_id(), std::optional<std::string>("cls-j70"));
  const auto legs = legs_drawn();
  ASSERT_EQ(legs.size(), 3u);
  const std::vector<std::pair<QPointF, QPointF>> expected = {
      {middle(PIN, BOAT), at(WINDWARD)},
      {at(WINDWARD), middle(GATE_STARBOARD, GATE_PORT)},
      {middle(GATE_STARBOARD, GATE_PORT), middle(FINISH_P, FINISH_B)},
  };
  for (std::size_t i = 0; i < legs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::get<0>(legs[i]), static_cast<int>(i) + 1);
    EXPECT_NEAR(std::get<1>(legs[i]).x(), expected[i].first.x(), 1e-6);
    EXPECT_NEAR(std::get<1>(legs[i]).y(), expected[i].first.y(), 1e-6);
    EXPECT_NEAR(std::get<2>(legs[i]).x(), expected[i].second.x(), 1e-6);
    EXPECT_NEAR(std::get<2>(legs[i]).y(), expected[i].second.y(), 1e-6);
  }
  EXPECT_EQ(texts_of(KIND_LEG_NUMBER), (QStringList{"1", "2", "3"}));
  EXPECT_LT(at(WINDWARD).y(), at(PIN).y()) << "north is up";

  // The gate, the start and the finish as lines between their ends; the start and finish with
  // their length and bearing from the first end to the second.
  std::vector<std::pair<QPointF, QPointF>> lines;
  bool gate_dashed = false;
  for (QGraphicsItem* item : items_of(KIND_LINE)) {
    const auto* line = dynamic_cast<QGraphicsLineItem*>(item);
    ASSERT_NE(line, nullptr);
    lines.emplace_back(line->line().p1(), line->line().p2());
    if (QLineF(line->line().p1(), at(GATE_STARBOARD)).length() < 1e-6 &&
        QLineF(line->line().p2(), at(GATE_PORT)).length() < 1e-6)
      gate_dashed = line->pen().style() == Qt::DashLine;
  }
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(gate_dashed) << "the gate is drawn between 4S and 4P";
  EXPECT_EQ(texts_of(KIND_LINE_LABEL),
            (QStringList{"Finish line 292 m, 086\u00B0T", "Start line 421 m, 087\u00B0T"}));

  // The scale bar and the map's texts readable in both appearances.
  EXPECT_FALSE(view()->scale_bar_text().isEmpty());
  EXPECT_LE(view()->scale_bar_metres() * view()->pixels_per_metre(), 140.0);
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const MapColours c = map_colours(dark);
    for (const QColor& text : {c.text, c.muted, c.line_text, c.moved})
      EXPECT_GE(contrast_ratio(text, c.sea), 4.5);
    EXPECT_GE(contrast_ratio(c.leg_badge_text, c.leg_badge), 4.5);
    EXPECT_GE(contrast_ratio(c.table_moved_text, c.table_moved_back), 4.5);
    EXPECT_GE(contrast_ratio(appearance_colours(dark).text, c.table_moved_back), 4.5);
  }
  w.toggle_theme();
  EXPECT_EQ(scene()->backgroundBrush().color(), map_colours(w.is_dark()).sea);
}

TEST_F(MapTab, AMoveLeavesATrailAndAHighlightOnTheMapAndInTheTable) {
  go_live();
  show_map();
  const int rebuilds = scene()->rebuilds();
  MarksTableModel* model = window_->marks_panel()->model();
  const int w1_row = model->row_of(W1);
  ASSERT_GE(w1_row, 0);
  EXPECT_FALSE(drawn(W1).highlighted);

  // The committee moves the windward mark 145 m north.
  ASSERT_TRUE(feed_moves(W1, 54.4493, 10.2040));
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawn(W1).highlighted; }, WAIT_MS));
  EXPECT_EQ(drawn(W1).moved, QStringLiteral("moved 145 m"));
  EXPECT_NEAR(drawn(W1).at.y(), at({54.4493, 10.2040}).y(), 1e-6);
  const auto trail_of = [&](const std::string& uuid) { return drawn(uuid).trail; };
  ASSERT_EQ(trail_of(W1).size(), 1u);
  EXPECT_NEAR(trail_of(W1)[0].y(), at(WINDWARD).y(), 1e-6) << "the trail starts where it was";
  // The legs follow the mark.
  EXPECT_NEAR(std::get<2>(legs_drawn()[0]).y(), at({54.4493, 10.2040}).y(), 1e-6);
  // The table tells the same.
  EXPECT_EQ(model->index(w1_row, 0).data(MarksTableModel::MovedRole).toString(),
            QStringLiteral("moved 145 m"));
  EXPECT_EQ(model->index(w1_row, 2).data(Qt::BackgroundRole).value<QColor>(),
            map_colours(window_->is_dark()).table_moved_back);
  EXPECT_FALSE(model->index(model->row_of(W1A), 0).data(Qt::BackgroundRole).isValid());

  // Moved on again within the minute: the distance counts from where the run of moves began.
  ASSERT_TRUE(feed_moves(W1, 54.4493, 10.2060));
  ASSERT_TRUE(QTest::qWaitFor([&] { return trail_of(W1).size() == 2; }, WAIT_MS));
  EXPECT_EQ(drawn(W1).moved, QStringLiteral("moved 194 m"));
  EXPECT_EQ(model->index(w1_row, 0).data(MarksTableModel::MovedRole).toString(),
            QStringLiteral("moved 194 m"));

  // A mark's first position is no move: it leaves the corner list, unhighlighted.
  ASSERT_TRUE(feed_moves(SAFETY, 54.4400, 10.1950));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !map()->unpositioned_label()->isVisible(); }, WAIT_MS));
  EXPECT_TRUE(drawn(SAFETY).visible);
  EXPECT_FALSE(drawn(SAFETY).highlighted);
  EXPECT_TRUE(trail_of(SAFETY).empty());

  // A minute later the highlight is over on both tabs; the trail stays.
  window_->window_tabs()->show_race(window_->forwarder().race(), wall_clock_seconds() + MOVE_HIGHLIGHT_S + 1);
  EXPECT_FALSE(drawn(W1).highlighted);
  EXPECT_TRUE(drawn(W1).moved.isEmpty());
  EXPECT_EQ(trail_of(W1).size(), 2u);
  EXPECT_TRUE(model->index(w1_row, 0).data(MarksTableModel::MovedRole).toString().isEmpty());
  EXPECT_FALSE(model->index(w1_row, 2).data(Qt::BackgroundRole).isValid());
  EXPECT_EQ(scene()->rebuilds(), rebuilds) << "moves move the items; they are not made anew";

  // A mark that never stops moving keeps only its latest earlier positions.
  for (int i = 1; i <= 3 * static_cast<int>(TRAIL_POINTS_PER_MARK); ++i) {
    window_->forwarder().report_position(W1, 54.4493 + i * 0.0002, 10.2060, ++feed_time_);
    window_->window_tabs()->show_race(window_->forwarder().race(), wall_clock_seconds());
  }
  EXPECT_EQ(trail_of(W1).size(), TRAIL_POINTS_PER_MARK);
  EXPECT_NEAR(trail_of(W1).back().y(),
              at({54.4493 + (3 * static_cast<int>(TRAIL_POINTS_PER_MARK) - 1) * 0.0002, 10.2060}).y(), 1e-6)
      << "the latest kept";
  EXPECT_EQ(window_->window_tabs()->moves().trail_points(), TRAIL_POINTS_PER_MARK);
}

TEST_F(MapTab, SelectionAndHoverFollowBetweenMapAndTable) {
  open_window();
  load(server_.url("/quiet.json"));
  show_map();
  MarksTableModel* model = window_->marks_panel()->model();

  // A click on the map selects the mark in the table, and the corner box tells of it.
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, on_screen(W1A));
  EXPECT_EQ(map()->selected_mark(), W1A);
  EXPECT_EQ(selected_row(), model->row_of(W1A));
  EXPECT_EQ(scene()->marks_layer()->selected(), W1A) << "drawn with the selection ring";
  EXPECT_TRUE(map()->info_label()->isVisible());
  EXPECT_EQ(
      map()->info_label()->text(),
      QStringLiteral("W1a\n54\u00B026.850\u2032N  010\u00B011.940\u2032E\nAge: \u2014\nNot on the course"));

  // A row chosen in the table selects the mark on the map.
  window_->marks_panel()->table()->selectRow(model->row_of(W1));
  EXPECT_EQ(map()->selected_mark(), W1);
  EXPECT_EQ(scene()->marks_layer()->selected(), W1);
  EXPECT_EQ(map()->info_label()->text(),
            QStringLiteral(
                "W1\n54\u00B026.880\u2032N  010\u00B012.240\u2032E\nAge: \u2014\nOn the course, mark 3"));

  // Hovering shows another mark for as long as the pointer is on it. (The pointer goes elsewhere
  // first: a move to where the last event left it is no move.)
  QTest::mouseMove(view()->viewport(), QPoint(1, 1));
  QTest::mouseMove(view()->viewport(), on_screen(GATE_S));
  ASSERT_TRUE(QTest::qWaitFor([&] { return map()->info_label()->text().startsWith(QStringLiteral("4S\n")); },
                              WAIT_MS));
  EXPECT_TRUE(map()->info_label()->text().endsWith(QStringLiteral("On the course, mark 4")));
  EXPECT_EQ(map()->selected_mark(), W1) << "hovering selects nothing";

  // A rebuilt table keeps the map's selection; a click on the sea clears both.
  window_->rebuild_marks_table();
  EXPECT_EQ(selected_row(), model->row_of(W1));
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(4, view()->viewport()->height() / 2));
  EXPECT_TRUE(map()->selected_mark().empty());
  EXPECT_EQ(selected_row(), -1);
}

TEST_F(MapTab, NamesFromTheDocumentAreOneLineOfPlainText) {
  json::object doc = json::parse(race_document({})).as_object();
  json::object& windward =
      doc["mapItems"].as_array()[1].as_object()["positionedItems"].as_array()[0].as_object();
  windward["name"] = "<b>W1</b>\nsecond line " + std::string(60, 'x');
  server_.route("/markup.json", test::respond(200, json::serialize(doc)));
  open_window();
  load(server_.url("/markup.json"));
  show_map();
  const QString shown =
      QStringLiteral("<b>W1</b> second line ") + QString(17, QLatin1Char('x')) + QChar(0x2026);
  EXPECT_EQ(drawn(W1).name, shown);
  EXPECT_EQ(drawn(W1).name_text.textFormat(), Qt::PlainText);
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, on_screen(W1));
  EXPECT_TRUE(map()->info_label()->text().startsWith(shown + QLatin1Char('\n')));
  EXPECT_EQ(map()->info_label()->textFormat(), Qt::PlainText);
  // The table keeps the whole name.
  EXPECT_EQ(window_->marks_panel()
                ->model()
                ->rows()[static_cast<std::size_t>(window_->marks_panel()->model()->row_of(W1))]
                .name.size(),
            82);
}

TEST_F(MapTab, ZoomPanAndFitTheCourse) {
  open_window();
  load(server_.url("/quiet.json"));
  show_map();
  ASSERT_TRUE(course_in_view());
  // While untouched, the view keeps the course fitted as the window changes size.
  const double first_fit = view()->pixels_per_metre();
  window_->resize(1100, 800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view()->pixels_per_metre() != first_fit; }, WAIT_MS));
  EXPECT_GT(view()->pixels_per_metre(), first_fit);
  EXPECT_TRUE(course_in_view());
  const double fitted = view()->pixels_per_metre();

  // The wheel zooms around the pointer: the point under it stays put.
  const QPoint pointer = on_screen(W1);
  const QPointF before = view()->mapToScene(pointer);
  wheel(pointer, 3);
  EXPECT_NEAR(view()->pixels_per_metre(), fitted * std::pow(1.2, 3), fitted * 1e-9);
  const QPointF after = view()->mapToScene(pointer);
  EXPECT_NEAR(after.x(), before.x(), 2.0 / view()->pixels_per_metre());
  EXPECT_NEAR(after.y(), before.y(), 2.0 / view()->pixels_per_metre());
  wheel(pointer, 10);
  EXPECT_FALSE(course_in_view());
  // Zoomed by hand, a resize keeps the zoom.
  const double zoomed = view()->pixels_per_metre();
  const QSize before_resize = view()->viewport()->size();
  window_->resize(950, 700);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view()->viewport()->size() != before_resize; }, WAIT_MS));
  EXPECT_EQ(view()->pixels_per_metre(), zoomed);

  // Dragging pans: the map follows the pointer.
  const QPointF centre = view()->centre();
  const QPoint from(200, 200);
  QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, from);
  QTest::mouseMove(view()->viewport(), from + QPoint(40, 0));
  QTest::mouseMove(view()->viewport(), from + QPoint(100, 30));
  QTest::mouseRelease(view()->viewport(), Qt::LeftButton, {}, from + QPoint(100, 30));
  EXPECT_NEAR(view()->centre().x(), centre.x() - 100 / view()->pixels_per_metre(),
              2 / view()->pixels_per_metre());
  EXPECT_NEAR(view()->centre().y(), centre.y() - 30 / view()->pixels_per_metre(),
              2 / view()->pixels_per_metre());
  EXPECT_TRUE(map()->selected_mark().empty()) << "a drag is not a click";

  QTest::mouseClick(map()->fit_button(), Qt::LeftButton);
  EXPECT_TRUE(course_in_view());
  EXPECT_LT(view()->pixels_per_metre(), zoomed);

  // A class change fits its own course, and draws its legs: the ORC course has two laps.
  wheel(pointer, 12);
  ASSERT_FALSE(course_in_view());
  window_->on_class_selected(QStringLiteral("ORC 1"));
  settle();
  ASSERT_EQ(window_->forwarder().race().selected_class_id(), std::optional<std::string>("cls-orc"));
  EXPECT_TRUE(course_in_view());
  const auto legs = legs_drawn();
  ASSERT_EQ(legs.size(), 6u);
  EXPECT_NEAR(std::get<1>(legs[1]).y(), at(WINDWARD).y(), 1e-6);
  EXPECT_NEAR(std::get<2>(legs[1]).x(), at(OFFSET).x(), 1e-6);
  EXPECT_NEAR(std::get<1>(legs[4]).y(), at(WINDWARD).y(), 1e-6) << "the second lap";
  EXPECT_EQ(texts_of(KIND_LEG_NUMBER), (QStringList{"1", "2", "3", "4", "5", "6"}));
  // The two laps' numbers of the same leg stand apart.
  QPointF badges[2];
  for (QGraphicsItem* item : items_of(KIND_LEG_NUMBER)) {
    if (dynamic_cast<LegBadge*>(item) == nullptr) continue;
    const QPointF drawn = item->deviceTransform(view()->viewportTransform()).map(QPointF(0, 0));
    if (item->data(MAP_ID_KEY).toInt() == 2) badges[0] = drawn;
    if (item->data(MAP_ID_KEY).toInt() == 5) badges[1] = drawn;
  }
  EXPECT_GE(QLineF(badges[0], badges[1]).length(), 20.0) << "pixels apart";

  // So does a new load.
  wheel(pointer, -12);
  load(server_.url("/race.json"));
  EXPECT_TRUE(course_in_view());
  EXPECT_FALSE(map()->fit_pending());
}

}  // namespace
}  // namespace quaymark
