// Figures of the window: time from process start to the first painted frame, the longest stretch
// the UI thread is busy while a 200-mark race takes 2,000 live positions a second, and the peak
// resident memory. A harness that prints its figures; nothing is asserted.
//   gui_bench [seconds of live load, default 5]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "main_lite/quaymark_lite_app.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

using SilentPrompts = quaymark::test::QuietPrompts;  // the texts it keeps are not looked at

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// Runs the program until its first frame, several times; each run gets an empty settings folder.
void startup_figures() {
  constexpr int RUNS = 7;
  std::vector<double> outside;
  std::vector<double> inside;
  for (int run = 0; run < RUNS; ++run) {
    QTemporaryDir appdata;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), appdata.path());
    env.insert(QStringLiteral("QUAYMARK_BENCH_STARTUP"), QStringLiteral("1"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    program.start(QStringLiteral(QUAYMARK_LITE_PATH), {});
    if (!program.waitForFinished(30000)) {
      std::printf("startup: run %d did not finish\n", run);
      program.kill();
      continue;
    }
    const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const QString line = QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed();
    if (!line.startsWith(QStringLiteral("first-frame-ms "))) {
      std::printf("startup: run %d printed no frame time\n", run);
      continue;
    }
    outside.push_back(elapsed);
    inside.push_back(line.section(QLatin1Char(' '), 1).toDouble());
  }
  std::printf(
      "startup: process start to first frame (incl. exit) median %.1f ms, max %.1f ms over %zu runs\n",
      percentile(outside, 0.5), percentile(outside, 1.0), outside.size());
  std::printf("startup: main() to first frame median %.1f ms, max %.1f ms (target < 300 ms)\n",
              percentile(inside, 0.5), percentile(inside, 1.0));
#if defined(__linux__)
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("startup: peak resident memory of the program %.1f MB\n",
              static_cast<double>(children.ru_maxrss) / 1024.0);
#endif
}

std::string race_with_marks(int count) {
  json::array items;
  for (int i = 0; i < count; ++i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "7d000000-0000-4000-8000-%012d", i);
    items.push_back(
        json::object{{"uuid", "mi-" + std::to_string(i)},
                     {"name", "Mark " + std::to_string(i)},
                     {"positionedItems", json::array{json::object{{"uuid", uuid}, {"isStatic", false}}}}});
  }
  return json::serialize(
      json::object{{"raceName", "Bench Race"}, {"mapItems", items}, {"dataservers", json::array{}}});
}

// A 200-mark race shown in the window while another thread delivers positions at 2,000 a second.
// A 1 ms precise timer on the UI thread notes how late each of its ticks comes: the lateness is
// how long the UI thread was busy with something else.
void live_load_figures(double seconds) {
  constexpr int MARKS = 200;
  constexpr int RATE = 2000;
  QTemporaryDir appdata;
  qputenv("APPDATA", appdata.path().toUtf8());
  quaymark::test::TestHttpServer server;
  quaymark::test::ScriptedResponse doc;
  doc.body = race_with_marks(MARKS);
  server.route("/race.json", doc);

  SilentPrompts prompts;
  quaymark::WindowOptions options;
  options.end_process = [] {};
  quaymark::QuaymarkLiteApp window(prompts, QString::fromLatin1(quaymark::DEFAULT_RESOURCE_ROOT), options);
  window.show();
  window.url_entry()->setText(QString::fromStdString(server.url("/race.json")));
  window.load_race();
  if (!QTest::qWaitFor([&] { return window.load_button()->isEnabled(); }, 10000)) {
    std::printf("live load: the race did not load\n");
    return;
  }
  window.forwarder().stop_race_feed();  // no feed servers: the renewal would only restart nothing

  std::vector<std::string> uuids;
  for (const auto& mark : window.forwarder().race().marks_list()) uuids.push_back(mark->uuid);

  std::vector<double> lateness;
  lateness.reserve(static_cast<std::size_t>(seconds * 1200));
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  auto last = Clock::now();
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    lateness.push_back(std::chrono::duration<double, std::milli>(now - last).count() - 1.0);
    last = now;
  });

  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  quaymark::Forwarder& forwarder = window.forwarder();
  std::thread feed([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, uuids.size() - 1);
    std::uniform_real_distribution<double> jitter(-0.001, 0.001);
    const auto start = Clock::now();
    std::uint64_t ts = 1;
    while (!stop.load()) {
      // Positions due by now at the given rate, delivered in one go: a bursty feed.
      const double due = std::chrono::duration<double>(Clock::now() - start).count() * RATE;
      while (static_cast<double>(delivered.load()) < due) {
        forwarder.report_position(uuids[pick(random)], 50.0 + jitter(random), -4.0 + jitter(random), ts++);
        ++delivered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  last = Clock::now();
  probe.start();
  // A plain event loop: QTest::qWait would sleep between its rounds and hide the figures.
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  probe.stop();
  stop = true;
  feed.join();

  const double busiest = lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end());
  std::printf("live load: %d marks, %ld positions in %.1f s (%.0f/s)\n", MARKS, delivered.load(), seconds,
              static_cast<double>(delivered.load()) / seconds);
  std::printf(
      "live load: longest UI-thread stretch %.2f ms (target < 16 ms), p99 %.2f ms, median %.2f ms, "
      "%zu probe ticks\n",
      busiest, percentile(lateness, 0.99), percentile(lateness, 0.5), lateness.size());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  startup_figures();
  QApplication app(argc, argv);
  live_load_figures(seconds);
#if defined(__linux__)
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("memory: peak resident memory of the live-load run %.1f MB (target < 100 MB)\n",
              static_cast<double>(self.ru_maxrss) / 1024.0);
#endif
  return 0;
}
