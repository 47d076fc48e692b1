// Renders the Settings and About dialogs in both appearances to PNG files, to look at them
// without a desktop:
//   cmake --build <build> --target quaymark-dialog-screenshots
//   xvfb-run -a <build>/tools/quaymark-dialog-screenshots docs
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <boost/json.hpp>

#include "main_lite/about_dialog.hpp"
#include "main_lite/resource_path.hpp"
#include "main_lite/settings_dialog.hpp"
#include "main_lite/theme.hpp"
#include "main_lite/user_prompts.hpp"

namespace {

// The pictures need no answers from the user.
struct SilentPrompts : quaymark::UserPrompts {
  void warning(QWidget*, const QString&, const QString&) override {}
  void information(QWidget*, const QString&, const QString&) override {}
  void error(QWidget*, const QString&, const QString&) override {}
  QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  void open_url(const QUrl&) override {}
};

bool save_grab(QWidget& widget, const QString& path) {
  widget.show();
  // Let the window system map the dialog and the style polish it before it is painted.
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  const bool ok = widget.grab().save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  widget.hide();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));
  if (!out.mkpath(QStringLiteral("."))) return 2;
  const QString resources = QString::fromLatin1(quaymark::DEFAULT_RESOURCE_ROOT);
  SilentPrompts prompts;
  bool ok = true;
  for (const bool dark : {false, true}) {
    quaymark::apply_appearance(app, dark);
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");

    boost::json::object config;
    config["udp"] =
        boost::json::object{{"enabled", true}, {"host", "192.168.1.20"}, {"tx_port", 10110}, {"rx_port", 0}};
    quaymark::SettingsDialog settings(nullptr, config, prompts, resources, [] {});
    ok = save_grab(settings, out.filePath(QStringLiteral("settings") + suffix)) && ok;

    quaymark::AboutDialog about(nullptr, prompts, resources);
    ok = save_grab(about, out.filePath(QStringLiteral("about") + suffix)) && ok;
  }
  return ok ? 0 : 1;
}
