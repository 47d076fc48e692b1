// The program's entry point: the appearance, the window, the event loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QEvent>

#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/theme.hpp"
#include "main_lite/user_prompts.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// With QUAYMARK_BENCH_STARTUP set, the program reports when the window has painted its first
// frame and ends; the start-up benchmark runs it that way.
class FirstFrameProbe : public QObject {
 public:
  explicit FirstFrameProbe(Clock::time_point started) : started_(started) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      std::printf("first-frame-ms %.1f\n", elapsed);
      std::fflush(stdout);
      std::_Exit(0);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  Clock::time_point started_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto started = Clock::now();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QUAYMARK Lite"));

  const QString system_appearance = quaymark::_detect_windows_theme();
  quaymark::apply_appearance(app, system_appearance == QLatin1String("dark"));

  quaymark::QtUserPrompts prompts;
  quaymark::WindowOptions options;
  options.system_appearance = system_appearance;
  quaymark::QuaymarkLiteApp window(prompts, QString::fromLatin1(quaymark::DEFAULT_RESOURCE_ROOT), options);

  FirstFrameProbe probe(started);
  if (!qEnvironmentVariableIsEmpty("QUAYMARK_BENCH_STARTUP")) window.installEventFilter(&probe);
  window.show();
  return app.exec();
}
