// What the window's tests share: the race documents of tests/data/gui, the colour a label is
// styled in, a settings folder of the test's own (APPDATA points at it while it lives), the
// outputs' sinks and bottom-bar labels, readable QStrings in failure messages, and the fixture
// that opens a window and loads a race in it.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <boost/json.hpp>

#include "main_lite/quaymark_lite_app.hpp"
#include "outputs/expedition/expedition_sink.hpp"
#include "outputs/nmea/nmea_sink.hpp"
#include "outputs/signalk/signalk_sink.hpp"
#include "settings/settings_json.hpp"
#include "support/qstring_print.hpp"

namespace quaymark::test {

#ifdef QM_GUI_TEST_DATA
// A file of tests/data/gui, whole; empty when it cannot be read.
inline std::string read_fixture(const char* name) {
  std::ifstream in(std::string(QM_GUI_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
#endif

// The "#rrggbb" of the label's style sheet colour, lower case; "" when it sets none.
inline QString colour_of(const QLabel* label) {
  static const QRegularExpression colour(QStringLiteral("color:\\s*(#[0-9a-fA-F]+)"));
  const auto match = colour.match(label->styleSheet());
  return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// The window's outputs by name: their sinks and their labels in the bottom bar.
inline std::shared_ptr<ExpeditionSink> expedition_sink(const QuaymarkLiteApp& w) {
  return std::dynamic_pointer_cast<ExpeditionSink>(w.output_sink("udp"));
}
inline std::shared_ptr<NmeaSink> nmea_sink(const QuaymarkLiteApp& w) {
  return std::dynamic_pointer_cast<NmeaSink>(w.output_sink("nmea"));
}
inline std::shared_ptr<SignalkSink> signalk_sink(const QuaymarkLiteApp& w) {
  return std::dynamic_pointer_cast<SignalkSink>(w.output_sink("signalk"));
}
inline QLabel* udp_status_label(const QuaymarkLiteApp& w) {
  return w.output_status_label("udp");
}
inline QLabel* nmea_status_label(const QuaymarkLiteApp& w) {
  return w.output_status_label("nmea");
}
inline QLabel* signalk_status_label(const QuaymarkLiteApp& w) {
  return w.output_status_label("signalk");
}

// A fresh folder for the window's settings: APPDATA names it from construction on.
class SettingsFolder {
 public:
  SettingsFolder() {
    if (appdata_.isValid()) qputenv("APPDATA", appdata_.path().toUtf8());
  }
  bool valid() const { return appdata_.isValid(); }
  QString appdata() const { return appdata_.path(); }
  QString folder() const { return QDir(appdata_.path()).filePath(QStringLiteral("QUAYMARKLite")); }
  QString settings_path() const { return QDir(folder()).filePath(QStringLiteral("settings.json")); }

  // Writes the settings file as `text`, or as the program lays `settings` out; false when it
  // could not be written.
  bool write(const std::string& text) const {
    QDir().mkpath(folder());
    QFile f(settings_path());
    return f.open(QIODevice::WriteOnly) &&
           f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
  }
  bool write(const boost::json::object& settings) const { return write(format_settings(settings)); }

  // The settings file as the program reads it; empty when there is none.
  boost::json::object read() const {
    QFile f(settings_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return parse_settings(f.readAll().toStdString());
  }

 private:
  QTemporaryDir appdata_;
};

// A window of the test's own over a settings folder of its own: opened with `options_` (Close
// only counts in `end_calls_` unless the options say otherwise), each status text it shows
// recorded in `statuses_`, a race loaded by typing its link and pressing Load.
template <typename Prompts>
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(appdata_.valid()); }
  void TearDown() override { window_.reset(); }

  QString settings_path() const { return appdata_.settings_path(); }
  void write_settings(const std::string& text) { ASSERT_TRUE(appdata_.write(text)); }
  void write_settings(const boost::json::object& settings) { ASSERT_TRUE(appdata_.write(settings)); }
  boost::json::object saved_settings() const { return appdata_.read(); }

  QuaymarkLiteApp& open_window_with(WindowOptions options) {
    window_.reset();
    if (!options.end_process) options.end_process = [this] { ++end_calls_; };
    window_ = std::make_unique<QuaymarkLiteApp>(prompts_, QString::fromLatin1(DEFAULT_RESOURCE_ROOT),
                                                std::move(options));
    statuses_.clear();
    QObject::connect(window_.get(), &QuaymarkLiteApp::status_shown,
                     [this](const QString& text) { statuses_.push_back(text); });
    return *window_;
  }
  QuaymarkLiteApp& open_window() { return open_window_with(options_); }

  // Everything the forwarder has done so far has been shown by the window.
  void settle() {
    window_->forwarder().sync();
    QCoreApplication::sendPostedEvents();
  }
  // Types the link and presses Load, then waits for the load to end.
  void load(const std::string& link) {
    window_->url_entry()->setText(QString::fromStdString(link));
    QTest::mouseClick(window_->load_button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->is_loading(); }, load_wait_ms_));
  }

  int load_wait_ms_ = 10000;
  SettingsFolder appdata_;
  Prompts prompts_;
  WindowOptions options_;
  std::vector<QString> statuses_;
  int end_calls_ = 0;
  std::unique_ptr<QuaymarkLiteApp> window_;
};

}  // namespace quaymark::test
