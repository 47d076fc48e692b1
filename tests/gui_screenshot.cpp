// Pictures of the main window in light and dark appearance, with a race from the local document
// server loaded and a UDP listener standing in for Expedition, and of its Map tab with a course
// whose windward mark the committee has just moved. Run by scripts/screenshot.
//   quaymark-screenshot <output folder> [<width>x<height>]
// writes screenshot-light.png and screenshot-dark.png, at the window's first size unless given,
// then screenshot-map-dark.png and screenshot-map-light.png.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "main_lite/map_panel.hpp"
#include "main_lite/marks_panel.hpp"
#include "main_lite/marks_table_model.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "settings/settings_file.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"
#include "support/udp_listener.hpp"

namespace {

using SilentPrompts = quaymark::test::QuietPrompts;  // the texts it keeps are not looked at

std::string fixture(const char* name = "race_classes.json") {
  std::ifstream in(std::string(QM_GUI_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the window has shown everything the forwarder did so far.
void settle(quaymark::QuaymarkLiteApp& window) {
  window.forwarder().sync();
  QCoreApplication::sendPostedEvents();
  (void)QTest::qWaitFor([&] { return !window.shared()->_tractrac_refresh_pending.load(); }, 5000);
  QTest::qWait(100);
}

// The Map tab of race_map.json, J/70's course: after a wind shift the committee moves the windward
// mark in four steps, each seen by the window, so that it leaves a trail; the mark is selected.
bool map_pictures(quaymark::QuaymarkLiteApp& window, quaymark::test::TestHttpServer& server,
                  const QString& out) {
  quaymark::test::ScriptedResponse doc;
  doc.body = fixture("race_map.json");
  server.route("/map.json", doc);
  window.resize(960, 680);
  window.url_entry()->setText(QString::fromStdString(server.url("/map.json")));
  window.load_race();
  if (!QTest::qWaitFor([&] { return window.load_button()->isEnabled(); }, 10000)) {
    std::fprintf(stderr, "the map's race did not load\n");
    return false;
  }
  window.tabs()->setCurrentIndex(1);
  settle(window);
  const std::string windward = "7e000000-0000-4000-8000-000000000003";
  const double steps[][2] = {{54.4480, 10.2058}, {54.4479, 10.2076}, {54.4479, 10.2094}, {54.4478, 10.2110}};
  std::uint64_t ts = 5000;
  for (const auto& step : steps) {
    window.forwarder().report_position(windward, step[0], step[1], ++ts);
    settle(window);
  }
  auto* table = window.marks_panel()->table();
  table->selectRow(window.marks_panel()->model()->row_of(windward));
  window.window_tabs()->map_panel()->fit_course();
  window.age_tick();
  QTest::qWait(200);
  const QString dark = QDir(out).filePath(QStringLiteral("screenshot-map-dark.png"));
  const QString light = QDir(out).filePath(QStringLiteral("screenshot-map-light.png"));
  if (!window.is_dark()) window.toggle_theme();
  QTest::qWait(200);
  bool ok = window.grab().save(dark);
  window.toggle_theme();
  QTest::qWait(200);
  ok = window.grab().save(light) && ok;
  std::printf("%s\n%s\n", qPrintable(dark), qPrintable(light));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: quaymark-screenshot <output folder>\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  QTemporaryDir appdata;
  qputenv("APPDATA", appdata.path().toUtf8());
  quaymark::test::TestHttpServer server;
  quaymark::test::ScriptedResponse doc;
  doc.body = fixture();
  server.route("/race.json", doc);
  quaymark::test::UdpListener expedition;
  std::uint16_t rx_port = 0;
  {
    quaymark::test::UdpListener probe;
    rx_port = probe.port();
  }
  quaymark::save_settings(boost::json::object{
      {"theme", "light"},
      {"udp",
       boost::json::object{
           {"enabled", true}, {"host", "127.0.0.1"}, {"tx_port", expedition.port()}, {"rx_port", rx_port}}}});

  SilentPrompts prompts;
  quaymark::WindowOptions options;
  options.end_process = [] {};
  quaymark::QuaymarkLiteApp window(prompts, QString::fromLatin1(quaymark::DEFAULT_RESOURCE_ROOT), options);
  if (argc > 2) {
    const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
    if (size.size() == 2) window.resize(size[0].toInt(), size[1].toInt());
  }
  window.show();
  window.url_entry()->setText(QString::fromStdString(server.url("/race.json")));
  window.load_race();
  if (!QTest::qWaitFor([&] { return window.load_button()->isEnabled(); }, 10000)) {
    std::fprintf(stderr, "the race did not load\n");
    return 1;
  }
  // A live position, an answer from Expedition, and one tick of each timer, so that every part
  // of the window shows something.
  window.forwarder().report_position("6b000000-0000-4000-8000-000000000004", 50.612345, -4.401234, 1000);
  expedition.send_to(rx_port, "#ACK,HB\r\n");
  (void)QTest::qWaitFor([&] { return window.shared()->_last_rx_time.load() != 0.0; }, 5000);
  QTest::qWait(200);
  window.forwarder().start_heartbeat();
  window.forwarder().sync();
  window.age_tick();
  QTest::qWait(200);

  const QString light = QDir(out).filePath(QStringLiteral("screenshot-light.png"));
  const QString dark = QDir(out).filePath(QStringLiteral("screenshot-dark.png"));
  bool ok = window.grab().save(light);
  window.toggle_theme();
  QTest::qWait(200);
  ok = window.grab().save(dark) && ok;
  std::printf("%s\n%s\n", qPrintable(light), qPrintable(dark));
  ok = map_pictures(window, server, out) && ok;
  window.forwarder().stop_live(true);
  return ok ? 0 : 1;
}
