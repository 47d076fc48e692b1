// Pictures of the main window in light and dark appearance, with a race from the local document
// server loaded and a UDP listener standing in for Expedition. Run by scripts/screenshot.
//   quaymark-screenshot <output folder> [<width>x<height>]
// writes screenshot-light.png and screenshot-dark.png, at the window's first size unless given.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/settings_file.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"
#include "support/udp_listener.hpp"

namespace {

using SilentPrompts = quaymark::test::QuietPrompts;  // the texts it keeps are not looked at

std::string fixture() {
  std::ifstream in(std::string(QM_GUI_TEST_DATA) + "/race_classes.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
  quaymark::_save_config(boost::json::object{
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
  window._load_race();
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
  window._age_tick();
  QTest::qWait(200);

  const QString light = QDir(out).filePath(QStringLiteral("screenshot-light.png"));
  const QString dark = QDir(out).filePath(QStringLiteral("screenshot-dark.png"));
  bool ok = window.grab().save(light);
  window._toggle_theme();
  QTest::qWait(200);
  ok = window.grab().save(dark) && ok;
  std::printf("%s\n%s\n", qPrintable(light), qPrintable(dark));
  window.forwarder().stop_live(true);
  return ok ? 0 : 1;
}
