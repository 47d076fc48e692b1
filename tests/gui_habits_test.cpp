// The main window's everyday habits: the race in the title, the course order in the table, the
// keys, the tooltips and the remembered size and place. The tests run on an offscreen screen of
// 1600×1000 pixels at a scale of 2 (see main), a screen smaller than the window's usual size.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <atomic>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/about_dialog.hpp"
#include "main_lite/layout_helpers.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/settings_dialog.hpp"
#include "settings/settings_json.hpp"
#include "support/http_server.hpp"
#include "support/window_test_support.hpp"
#include "support/ws_server.hpp"

void PrintTo(const QRect& r, std::ostream* out) {
  *out << '(' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}

namespace quaymark {
namespace {

namespace json = boost::json;
using test::TestHttpServer;

// An upper limit only: the waits return as soon as their condition holds, so a passing test does
// not spend this time.
constexpr int WAIT_MS = 10000;
const QString TITLE = QStringLiteral("QUAYMARK Lite  v2.1");

using test::read_fixture;

test::ScriptedResponse body(std::string text) {
  test::ScriptedResponse response;
  response.body = std::move(text);
  return response;
}

// Answers the window's prompts without a dialog, which would hold up a test until somebody closed
// it. The save dialog gives an empty name, and links are recorded instead of opened, so a test can
// compare them.
struct QuietPrompts : UserPrompts {
  std::vector<QUrl> opened;
  void warning(QWidget*, const QString&, const QString&) override {}
  void information(QWidget*, const QString&, const QString&) override {}
  void error(QWidget*, const QString&, const QString&) override {}
  QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  void open_url(const QUrl& url) override { opened.push_back(url); }
};

// The race document of the fixtures with another race name.
std::string race_named(const std::string& name) {
  // Throws if the fixture is not a JSON object, which fails the test at once.
  json::object doc = json::parse(read_fixture("race_classes.json")).as_object();
  doc["raceName"] = name;
  return json::serialize(doc);
}

class HabitsTest : public test::WindowFixture<QuietPrompts> {
 protected:
  // Shown and active, so that the window's keys reach it.
  QuaymarkLiteApp& open_active_window() {
    QuaymarkLiteApp& w = open_window();
    w.show();
    QApplication::setActiveWindow(&w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    return w;
  }
  // The load as Return in the entry starts it, whether or not the window is shown.
  void load(const std::string& link) {
    window_->url_entry()->setText(QString::fromStdString(link));
    window_->load_race();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->is_loading(); }, WAIT_MS));
    settle();
  }
  QStringList column(int c) const {
    const MarksTableModel* model = window_->marks_panel()->model();
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r) texts << model->index(r, c).data().toString();
    return texts;
  }

  TestHttpServer server_;
};

// What a tooltip shows, as text.
QString tooltip_as_text(const QString& tooltip) {
  // Reading the tooltip as HTML is the point: escaped markup such as &lt;b&gt; comes back as the
  // characters <b>, while markup left unescaped would vanish from the text and fail the
  // comparison.
  QTextDocument doc;
  doc.setHtml(tooltip);
  return doc.toPlainText();
}

TEST_F(HabitsTest, TitleNamesTheLoadedRace) {
  // Of these 100 letters 79 stay, and the ellipsis makes the 80th character.
  const std::string long_name(100, 'x');
  struct Case {
    const char* what;
    std::string name;
    QString title;
  };
  const std::vector<Case> cases = {
      {"a plain name", "49er Race 2", TITLE + QStringLiteral(" \u2014 49er Race 2")},
      {"a long name is cut to 80 characters", long_name,
       TITLE + QStringLiteral(" \u2014 ") + QString(79, QLatin1Char('x')) + QStringLiteral("\u2026")},
      {"markup and line ends stay text on one line", "<b>Race</b>\nTwo",
       TITLE + QStringLiteral(" \u2014 <b>Race</b> Two")},
  };
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(w.windowTitle(), TITLE) << "no race yet";
  int n = 0;
  for (const auto& c : cases) {
    // A path for each case, so the first race can be loaded again below from /race0.json.
    const std::string path = "/race" + std::to_string(n++) + ".json";
    server_.route(path, body(race_named(c.name)));
    load(server_.url(path));
    EXPECT_EQ(w.windowTitle(), c.title) << c.what;
  }
  // A load that fails keeps the race before, and its name.
  load(server_.url("/race0.json"));
  // No route exists for this path. The first race was loaded again just before so that the
  // expected title is a plain one.
  load(server_.url("/missing.json"));
  EXPECT_EQ(w.windowTitle(), TITLE + QStringLiteral(" \u2014 49er Race 2"));
}

TEST_F(HabitsTest, CourseColumnFollowsACourseChange) {
  test::WsTestServer feed;
  json::object doc = json::parse(read_fixture("race_classes.json")).as_object();
  // The fixture's feed addresses give way to the local server, which makes the race live without
  // leaving the machine.
  doc["dataservers"] = json::array{json::value(feed.url("/feed"))};
  const std::string first = json::serialize(doc);
  // The same marks, a new route: the windward mark first, then the pin; the gate leaves the course.
  json::object changed = doc;
  changed["routes"].as_object()["route-all"].as_object()["control_points"] =
      json::array{"mi-windward", "mi-pin"};
  const std::string second = json::serialize(changed);
  // served++ yields the count before the increment: the first request sees 0 and gets the first
  // course, each later one gets the second. Being atomic, it may be counted from whichever thread
  // runs the handler.
  std::atomic<int> served{0};
  server_.route("/live.json",
                [&](const test::RecordedRequest&) { return body(served++ == 0 ? first : second); });

  QuaymarkLiteApp& w = open_window();
  load(server_.url("/live.json"));
  // Rows in list order: Gate 1, Gate 2, Pin, Windward.
  EXPECT_EQ(column(MarksTableModel::CourseColumn), (QStringList{QStringLiteral("2"), QStringLiteral("3"),
                                                                QStringLiteral("1"), QStringLiteral("4")}));
  ASSERT_TRUE(w.forwarder().is_live());
  // Created after the load, so that resets made while the race was first filled in are not
  // counted.
  QSignalSpy resets(w.marks_panel()->model(), &QAbstractItemModel::modelReset);
  Forwarder& forwarder = w.forwarder();
  // The poll runs on a thread of its own and has returned before the wait begins. The wait then
  // runs the event loop, through which a change queued for the window can arrive.
  std::thread([&forwarder] { forwarder.poll_course_now(); }).join();
  // Same rows as before: both gates are off the course and blank, Pin is now second and Windward
  // first.
  const QStringList after{QString(), QString(), QStringLiteral("2"), QStringLiteral("1")};
  ASSERT_TRUE(QTest::qWaitFor([&] { return column(MarksTableModel::CourseColumn) == after; }, WAIT_MS))
      << column(MarksTableModel::CourseColumn).join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(resets.count(), 0) << "same marks: updated in place";
}

TEST_F(HabitsTest, WindowKeys) {
  {
    QuaymarkLiteApp& w = open_active_window();
    QTest::keyClick(&w, Qt::Key_F1);
    // Dialogs are looked up as children of the window. Each block opens a new window, so a dialog
    // from an earlier block cannot satisfy a later one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChild<AboutDialog*>() != nullptr; }, WAIT_MS));
  }
  {
    QuaymarkLiteApp& w = open_active_window();
    QTest::keyClick(&w, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChild<SettingsDialog*>() != nullptr; }, WAIT_MS));
  }
  {
    QuaymarkLiteApp& w = open_active_window();
    w.url_entry()->setText(QStringLiteral(" https://example.org/typed.json "));
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(end_calls_, 1) << "Ctrl+Q ends as Close does";
    // The fixture still owns the window, so it can be asked after it has closed.
    EXPECT_FALSE(w.isVisible());
    // The blanks typed around the link are not saved.
    EXPECT_EQ(saved_settings().at("url"), json::value("https://example.org/typed.json"));
  }
}

// The control with the keyboard focus shows a frame: the buttons' edge takes the text colour.
TEST_F(HabitsTest, TheFocusedButtonShowsAFrame) {
  QuaymarkLiteApp& w = open_active_window();
  for (QPushButton* button : {w.paste_button(), w.close_button(), w.settings_button()}) {
    SCOPED_TRACE(button->text().toStdString());
    // Measured in the image's own pixels, which at a scale of 2 are twice the button's width, so
    // the middle is right at any scale.
    const auto edge = [&] {
      const QImage image = button->grab().toImage();
      return image.pixelColor(image.width() / 2, 0);  // the middle of the top edge
    };
    // Focus goes elsewhere first, so that the edge is also seen without it; the events are
    // processed before each picture so that the change of focus has taken effect.
    w.url_entry()->setFocus();
    QApplication::processEvents();
    const QColor without = edge();
    button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(button->hasFocus());
    const QColor with = edge();
    EXPECT_NE(with, without);
    // Compared by name, as #rrggbb, since QColor's own equality also looks at how the colour is
    // stored.
    EXPECT_EQ(with.name(), QApplication::palette().color(QPalette::WindowText).name());
  }
}

TEST_F(HabitsTest, ReturnPressesTheFocusedButton) {
  QuaymarkLiteApp& w = open_active_window();
  QGuiApplication::clipboard()->setText(QStringLiteral("  https://example.org/pasted.json \n"));
  w.paste_button()->setFocus();
  QTest::keyClick(w.paste_button(), Qt::Key_Return);
  EXPECT_EQ(w.url_entry()->text(), QStringLiteral("https://example.org/pasted.json"));

  w.events_link_button()->setFocus();
  QTest::keyClick(w.events_link_button(), Qt::Key_Return);
  ASSERT_EQ(prompts_.opened.size(), 1u);
  EXPECT_EQ(prompts_.opened[0], QUrl(QString::fromLatin1(EVENTS_LIST_URL)));

  w.close_button()->setFocus();
  // Key_Enter is the keypad's key, Key_Return the main one; both have to press the button. Close
  // comes last because it ends the window.
  QTest::keyClick(w.close_button(), Qt::Key_Enter);
  EXPECT_EQ(end_calls_, 1);
}

TEST_F(HabitsTest, SelectedRowsAreCopiedAsTabSeparatedText) {
  server_.route("/classes.json", body(read_fixture("race_classes.json")));
  QuaymarkLiteApp& w = open_active_window();
  load(server_.url("/classes.json"));
  QTableView* table = w.marks_panel()->table();
  ASSERT_EQ(table->model()->rowCount(), 4);
  EXPECT_NE(table->focusPolicy() & Qt::TabFocus, 0) << "reachable with Tab";

  // A click selects the whole row and gives the table the focus.
  const QRect cell = table->visualRect(table->model()->index(2, 1));
  // visualRect gives viewport coordinates, so the click goes to the viewport and not to the table
  // around it.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_TRUE(table->hasFocus());
  EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);

  const QString dash(QChar(0x2014));
  const QString gate1 =
      QStringLiteral("Gate 1\t50.123457\t-4.250000\tstatic\t") + dash + QStringLiteral("\t2");
  const QString pin = QStringLiteral("Pin\t50.500000\t-4.500000\tstatic\t") + dash + QStringLiteral("\t1");
  // Ctrl+click adds a row above: the rows come in the view's order, not the order of selection.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    table->visualRect(table->model()->index(0, 0)).center());
  // Emptied first, so the text found below can only come from this copy.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), gate1 + QStringLiteral("\n") + pin);

  // Columns moved in the view are copied as they are shown.
  table->horizontalHeader()->moveSection(MarksTableModel::CourseColumn, 0);
  // The selection outlasts the move, so the same two rows are copied again with the course number
  // in front.
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("2\tGate 1\t50.123457\t-4.250000\tstatic\t") + dash +
                QStringLiteral("\n1\tPin\t50.500000\t-4.500000\tstatic\t") + dash);

  // Nothing selected leaves the clipboard as it was.
  table->clearSelection();
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST_F(HabitsTest, TooltipsShowTheWholeTextLiterally) {
  const std::vector<QString> texts = {
      QStringLiteral("<img src=\"/dev/zero\"> & <b>bold</b>"),
      QStringLiteral("two  blanks\nand a second line"),
      QString(400, QLatin1Char('w')),
  };
  QuaymarkLiteApp& w = open_window();
  EXPECT_EQ(tooltip_as_text(w.status_label()->toolTip()), QStringLiteral("No race loaded."));
  EXPECT_EQ(tooltip_as_text(test::udp_status_label(w)->toolTip()), test::udp_status_label(w)->text());
  for (const QString& text : texts) {
    w.refresh_status(text);
    EXPECT_EQ(w.status_label()->toolTip(), plain_tooltip(text));
    EXPECT_EQ(tooltip_as_text(w.status_label()->toolTip()), text);
    w.marks_panel()->set_live_state(text, QStringLiteral("#888"));
    EXPECT_EQ(tooltip_as_text(w.live_label()->toolTip()), text);
    w.bottom_bar()->set_output_status(0, text, QStringLiteral("#888"));
    EXPECT_EQ(tooltip_as_text(test::udp_status_label(w)->toolTip()), text);
  }
  EXPECT_EQ(plain_tooltip(QString()), QString()) << "no empty tooltip";

  // Every button says what it does; those with a key name it.
  for (auto* button : w.findChildren<QPushButton*>())
    EXPECT_FALSE(button->toolTip().isEmpty()) << button->text().toStdString();
  const std::vector<std::pair<QPushButton*, QString>> keys = {
      {w.about_button(), QStringLiteral("(F1)")},     {w.settings_button(), QStringLiteral("(Ctrl+,)")},
      {w.close_button(), QStringLiteral("(Ctrl+Q)")}, {w.resend_button(), QStringLiteral("(Ctrl+R)")},
      {w.cancel_button(), QStringLiteral("(Esc)")},   {w.load_button(), QStringLiteral("(Return)")},
  };
  for (const auto& [button, key] : keys)
    EXPECT_TRUE(button->toolTip().endsWith(key)) << button->text().toStdString();
}

TEST_F(HabitsTest, KeptInsideTheScreen) {
  const QRect screen(0, 0, 800, 500);
  struct Case {
    const char* what;
    QRect wanted;
    QRect kept;
  };
  // In the third case the right edge would be at 700 + 600 = 1300, so x becomes 800 - 600 = 200,
  // and likewise y becomes 500 - 400 = 100. In the last the height is cut from 900 to 500, which
  // leaves only y = 0, while x stays because 50 + 600 fits.
  const std::vector<Case> cases = {
      {"fits: unchanged", {100, 50, 600, 400}, {100, 50, 600, 400}},
      {"too large: the screen", {0, 0, 1600, 1000}, {0, 0, 800, 500}},
      {"off the right and bottom: moved in", {700, 450, 600, 400}, {200, 100, 600, 400}},
      {"off the left and top: moved in", {-300, -20, 600, 400}, {0, 0, 600, 400}},
      {"too tall and low: full height", {50, 300, 600, 900}, {50, 0, 600, 500}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_inside(c.wanted, screen), c.kept) << c.what;
  // A second screen to the right.
  EXPECT_EQ(kept_inside({1700, 10, 900, 300}, {800, 0, 800, 500}), QRect(800, 10, 800, 300));
}

TEST_F(HabitsTest, SizeAndPlaceAreRememberedAndKeptOnTheScreen) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  // Qt counts in scaled units, so 1600×1000 pixels give 800×500. The numbers in the cases below
  // rest on this size.
  ASSERT_EQ(room.size(), QSize(800, 500)) << "1600×1000 at a scale of 2";
  struct Case {
    const char* what;
    const char* window;  // the settings' `window` member, or null
    bool as_saved;       // whether the window comes back exactly where and as large as it was
  };
  const std::vector<Case> cases = {
      {"first start: the usual size, cut to the screen", nullptr, false},
      {"a saved place that fits", R"({"x": 100, "y": 40, "width": 640, "height": 420})", true},
      {"saved on a larger screen", R"({"x": 1500, "y": 900, "width": 1400, "height": 900})", false},
      {"partly off the screen", R"({"x": 500, "y": 300, "width": 640, "height": 420})", false},
      {"too large for this screen", R"({"x": 0, "y": 0, "width": 1600, "height": 1000})", false},
      {"unreadable numbers are ignored", R"({"x": "a", "y": 0, "width": 640, "height": 420})", false},
  };
  for (const auto& c : cases) {
    // A null `window` writes an empty object, as on a first start. The file must be in place
    // before the window opens.
    write_settings(c.window ? std::string(R"({"window": )") + c.window + "}" : std::string("{}"));
    QuaymarkLiteApp& w = open_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w)) << c.what;
    if (c.as_saved) {
      // These are the numbers of the one case marked as_saved; another such case with a different
      // place would need its own.
      EXPECT_EQ(QRect(w.pos(), w.size()), QRect(100, 40, 640, 420)) << c.what;
    }
    // The whole frame, and the bottom bar with Close, on the screen.
    EXPECT_TRUE(room.contains(w.frameGeometry())) << c.what;
    // Mapped to global coordinates, because the screen's rectangle is global as well.
    const QRect bar(w.bottom_bar()->mapToGlobal(QPoint(0, 0)), w.bottom_bar()->size());
    EXPECT_TRUE(room.contains(bar)) << c.what;
    EXPECT_TRUE(w.close_button()->isVisible()) << c.what;
  }
  {
    // Partly off: moved in, its size kept.
    write_settings(R"({"window": {"x": 500, "y": 300, "width": 640, "height": 420}})");
    QuaymarkLiteApp& w = open_window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.size(), QSize(640, 420));
    // Moved only as far as needed: 500 + 640 passes 800 and 300 + 420 passes 500, so the window
    // ends up flush with the bottom right corner.
    EXPECT_EQ(w.frameGeometry().bottomRight(), room.bottomRight());
  }

  // Close keeps where the window is for the next start.
  write_settings("{}");
  QuaymarkLiteApp& w = open_window();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.resize(700, 450);
  w.move(60, 30);
  QTest::mouseClick(w.close_button(), Qt::LeftButton);
  // The members are compared by key, so their order in the file does not matter.
  EXPECT_EQ(saved_settings().at("window"),
            json::value(json::object{{"x", 60}, {"y", 30}, {"width", 700}, {"height", 450}}));
  // From here on `w` is gone; only the settings file carries the place over. It comes back
  // unchanged because 60 + 700 and 30 + 450 fit on the screen.
  QuaymarkLiteApp& again = open_window();
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_EQ(QRect(again.pos(), again.size()), QRect(60, 30, 700, 450));
}

}  // namespace
}  // namespace quaymark

// Everything up to the application object is preparation for it: Qt reads the platform and the
// scale when it is constructed, so setting them later would have no effect. The temporary folder
// is declared before the application and so outlives it.
int main(int argc, char** argv) {
  // A screen smaller than the window's usual size once scaled: 1600×1000 at a scale of 2.
  QTemporaryDir screens;
  const QString config = QDir(screens.path()).filePath(QStringLiteral("screens.json"));
  {
    // The inner block closes the file, so its contents are written out before Qt reads them.
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1600, "height": 1000,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  }
  // Named from its own folder: the platform's options are split at ':', which a Windows path's
  // drive letter would cut.
  const QString before = QDir::currentPath();
  QDir::setCurrent(screens.path());
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  // Back to the starting folder, so relative paths used by the tests mean what they did at the
  // start.
  QDir::setCurrent(before);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
