// Figures of the Map tab: a 200-mark race with a course (start line, gate, finish line) shown in
// the window while another thread delivers 2,000 live positions a second, every one a move (so
// every mark is highlighted and grows a trail). A 1 ms precise timer on the UI thread notes how
// late each of its ticks comes: the lateness is how long the UI thread was busy with something
// else. Measured with the Marks tab shown, then with the Map tab shown. Nothing is asserted.
//   gui_map_bench [seconds of live load per tab, default 5]
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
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

#include "main_lite/map_moves.hpp"
#include "main_lite/map_panel.hpp"
#include "main_lite/map_scene.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr int MARKS = 200;
constexpr int RATE = 2000;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

std::string mark_id(int i) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "7f000000-0000-4000-8000-%012d", i);
  return uuid;
}

// 200 marks in a square of about 2 by 2 km: a start line and a finish line of two marks each, a
// gate, and a course through the line, the gate and eight single marks, twice round.
std::string race_with_course() {
  json::array items;
  auto item = [&](const std::string& id, const std::string& name, std::initializer_list<int> marks) {
    json::array positioned;
    for (const int i : marks) {
      const double lat = 50.0 + 0.018 * (i % 15) / 15.0;
      const double lon = -4.0 + 0.028 * (i / 15) / 14.0;
      positioned.push_back(
          json::object{{"uuid", mark_id(i)}, {"isStatic", false}, {"lat", lat}, {"lng", lon}});
    }
    items.push_back(json::object{{"uuid", id}, {"name", name}, {"positionedItems", positioned}});
  };
  item("mi-start", "Start", {0, 1});
  item("mi-gate", "Gate", {2, 3});
  item("mi-finish", "Finish", {4, 5});
  json::array course{"mi-start"};
  for (int i = 6; i < MARKS; ++i) item("mi-" + std::to_string(i), "Mark " + std::to_string(i), {i});
  for (int lap = 0; lap < 2; ++lap) {
    for (int i = 6; i < 14; ++i) course.push_back(json::value("mi-" + std::to_string(i)));
    course.push_back("mi-gate");
  }
  course.push_back("mi-finish");
  return json::serialize(
      json::object{{"raceName", "Map Bench Race"},
                   {"mapItems", items},
                   {"routes", json::object{{"route", json::object{{"control_points", course}}}}},
                   {"dataservers", json::array{}}});
}

struct Figures {
  long delivered = 0;
  double busiest = 0.0;
  double p99 = 0.0;
  double median = 0.0;
  std::size_t ticks = 0;
  long pictures = 0;
};

// Delivers positions at RATE a second for `seconds` while the window shows `tab`. Feed times go on
// from `feed_time`, so that a second run's reports are not stale.
Figures live_load(quaymark::QuaymarkLiteApp& window, int tab, double seconds, std::uint64_t& feed_time) {
  window.tabs()->setCurrentIndex(tab);
  QTest::qWait(200);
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

  quaymark::MapScene* scene = window.window_tabs()->map_panel()->scene();
  const long pictures_before = scene->pictures_shown();
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  quaymark::Forwarder& forwarder = window.forwarder();
  std::thread feed([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, uuids.size() - 1);
    // About 30 m either way: every report is a move.
    std::uniform_real_distribution<double> jitter(-0.0003, 0.0003);
    const auto start = Clock::now();
    std::uint64_t& ts = feed_time;
    while (!stop.load()) {
      const double due = std::chrono::duration<double>(Clock::now() - start).count() * RATE;
      while (static_cast<double>(delivered.load()) < due) {
        const std::size_t i = pick(random);
        const auto at = window.forwarder().race().marks()->find(uuids[i]);
        double lat = 50.0;
        double lon = -4.0;
        if (at != nullptr && *at) {
          const quaymark::MarkPosition pos = window.forwarder().race().position_of(**at);
          if (pos.has_position()) {
            lat = *pos.lat;
            lon = *pos.lon;
          }
        }
        forwarder.report_position(uuids[i], lat + jitter(random), lon + jitter(random), ts++);
        ++delivered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  last = Clock::now();
  probe.start();
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  probe.stop();
  stop = true;
  feed.join();

  Figures f;
  f.delivered = delivered.load();
  f.busiest = lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end());
  f.p99 = percentile(lateness, 0.99);
  f.median = percentile(lateness, 0.5);
  f.ticks = lateness.size();
  f.pictures = scene->pictures_shown() - pictures_before;
  return f;
}

void print(const char* tab, const Figures& f, double seconds) {
  std::printf("%s tab: %d marks, %ld positions in %.1f s (%.0f/s)\n", tab, MARKS, f.delivered, seconds,
              static_cast<double>(f.delivered) / seconds);
  std::printf(
      "%s tab: longest UI-thread stretch %.2f ms (target < 16 ms), p99 %.2f ms, median %.2f ms, %zu probe "
      "ticks\n",
      tab, f.busiest, f.p99, f.median, f.ticks);
  std::printf("%s tab: map scene updates %.1f a second (at most one per 50 ms, and the age tick)\n", tab,
              static_cast<double>(f.pictures) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir appdata;
  qputenv("APPDATA", appdata.path().toUtf8());
  quaymark::test::TestHttpServer server;
  quaymark::test::ScriptedResponse doc;
  doc.body = race_with_course();
  server.route("/race.json", doc);

  quaymark::test::QuietPrompts prompts;
  quaymark::WindowOptions options;
  options.end_process = [] {};
  quaymark::QuaymarkLiteApp window(prompts, QString::fromLatin1(quaymark::DEFAULT_RESOURCE_ROOT), options);
  window.resize(1000, 700);
  window.show();
  window.url_entry()->setText(QString::fromStdString(server.url("/race.json")));
  window.load_race();
  if (!QTest::qWaitFor([&] { return window.load_button()->isEnabled(); }, 10000)) {
    std::printf("map load: the race did not load\n");
    return 1;
  }
  window.forwarder().stop_race_feed();  // no feed servers: the renewal would only restart nothing

  std::uint64_t feed_time = 1;
  const Figures marks = live_load(window, 0, seconds, feed_time);
  print("marks", marks, seconds);
  const Figures map = live_load(window, 1, seconds, feed_time);
  print("map", map, seconds);
  const auto& moves = window.window_tabs()->moves();
  std::printf("map tab: trail points kept %zu (at most %zu per mark, %zu in all)\n", moves.trail_points(),
              quaymark::TRAIL_POINTS_PER_MARK, quaymark::TRAIL_POINTS_IN_ALL);
#if defined(__linux__)
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("memory: peak resident memory of the map run %.1f MB\n",
              static_cast<double>(self.ru_maxrss) / 1024.0);
#endif
  return 0;
}
