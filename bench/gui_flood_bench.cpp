// Figures of the window while a local sender floods the Expedition receive port as fast as it
// can: datagrams sent, the longest stretch the UI thread did not answer during the flood, how
// long it stays busy after it, the peak resident memory and what the console holds. A harness
// that prints its figures; nothing is asserted.
//   gui_flood_bench [seconds of flood, default 3]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/quiet_includes_end.hpp"

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "main_lite/console_panel.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "platform/threads.hpp"
#include "support/quiet_prompts.hpp"
#include "support/udp_listener.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// A free UDP port on 127.0.0.1 (taken and let go at once).
std::uint16_t free_udp_port() {
  quaymark::test::UdpListener probe;
  return probe.port();
}

double peak_rss_mib() {
#if defined(__linux__)
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  return static_cast<double>(self.ru_maxrss) / 1024.0;
#else
  return 0.0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double flood_s = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 3.0;

  QTemporaryDir appdata;
  qputenv("APPDATA", appdata.path().toUtf8());
  quaymark::test::UdpListener expedition;
  const std::uint16_t rx_port = free_udp_port();
  {
    QDir().mkpath(appdata.filePath(QStringLiteral("QUAYMARKLite")));
    QFile settings(appdata.filePath(QStringLiteral("QUAYMARKLite/settings.json")));
    if (!settings.open(QIODevice::WriteOnly)) return 1;
    settings.write(
        QStringLiteral(R"({"udp": {"enabled": true, "host": "127.0.0.1", "tx_port": %1, "rx_port": %2}})")
            .arg(expedition.port())
            .arg(rx_port)
            .toUtf8());
  }
  std::printf("before the window: peak resident memory %.1f MiB\n", peak_rss_mib());

  quaymark::test::QuietPrompts prompts;
  quaymark::WindowOptions options;
  options.end_process = [] {};
  quaymark::QuaymarkLiteApp window(prompts, QString::fromLatin1(quaymark::DEFAULT_RESOURCE_ROOT), options);
  window.show();
  QTest::qWait(200);
  std::printf("window shown: peak resident memory %.1f MiB\n", peak_rss_mib());

  std::atomic<bool> flooding{true};
  std::atomic<long long> sent{0};
  auto flood = quaymark::BackgroundThread::start("UdpFlood", [&] {
    asio::io_context io;
    udp::socket socket(io);
    socket.open(udp::v4());
    socket.bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const udp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), rx_port);
    const auto end = Clock::now() + std::chrono::duration<double>(flood_s);
    long long n = 0;
    std::string line;
    while (Clock::now() < end) {
      line = "$GPRMC,flood," + std::to_string(n) + "\r\n";
      boost::system::error_code ec;
      socket.send_to(asio::buffer(line), target, 0, ec);
      if (!ec) ++n;
    }
    sent = n;
    flooding = false;
  });

  // A 10 ms tick on the UI thread: the longest gap between ticks is how long it did not answer.
  QElapsedTimer since_tick;
  since_tick.start();
  double longest_gap_ms = 0.0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest_gap_ms = std::max(longest_gap_ms, static_cast<double>(since_tick.nsecsElapsed()) / 1e6);
    since_tick.restart();
  });
  tick.start(10);
  if (!QTest::qWaitFor([&] { return !flooding.load(); }, 600000)) std::printf("the flood did not end\n");
  tick.stop();

  // How long until a call posted now, behind whatever the flood left queued, runs.
  QElapsedTimer drain;
  drain.start();
  bool answered = false;
  QMetaObject::invokeMethod(
      &window, [&] { answered = true; }, Qt::QueuedConnection);
  if (!QTest::qWaitFor([&] { return answered; }, 600000)) std::printf("the UI thread did not answer\n");
  const double drain_ms = static_cast<double>(drain.nsecsElapsed()) / 1e6;
  // Long enough for the console to say what the flood dropped.
  QTest::qWait(500);

  const QTextDocument* console = window.console_panel()->text_box()->document();
  std::printf("flood: %.1f s, %lld datagrams sent (%.0f per second)\n", flood_s, sent.load(),
              static_cast<double>(sent.load()) / flood_s);
  std::printf("UI thread during the flood: longest stretch without answering %.1f ms\n", longest_gap_ms);
  std::printf("UI thread after the flood: a posted call ran after %.1f ms\n", drain_ms);
  std::printf("peak resident memory %.1f MiB\n", peak_rss_mib());
  std::printf("console: %d lines, the last: %s\n", console->blockCount(),
              console->lastBlock().text().toStdString().c_str());
  window.close();
  return 0;
}
