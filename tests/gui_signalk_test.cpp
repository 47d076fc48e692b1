// The window's Signal K output against a real, secured Signal K server: the device asks for
// access, the admin approves, the token is kept in the settings file (readable by its owner only)
// and never shown, and the next start writes at once. The Settings dialog's Signal K checks.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/settings_dialog.hpp"
#include "main_lite/theme.hpp"
#include "outputs/signalk/signalk_ids.hpp"
#include "outputs/signalk/signalk_output.hpp"
#include "settings/settings_json.hpp"
#include "signalk_test_server.hpp"
#include "support/http_server.hpp"
#include "support/network_guard.hpp"
#include "support/quiet_prompts.hpp"
#include "support/settings_fields.hpp"
#include "support/udp_listener.hpp"
#include "support/window_test_support.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;

constexpr int WAIT_MS = 20000;

using test::read_fixture;

class WindowSignalk : public test::WindowFixture<test::QuietPrompts> {
 protected:
  static void SetUpTestSuite() {
    if (!test::loopback_only_network()) return;
    signalk_ = new test::SignalkTestServer(test::SignalkTestServer::Security::on);
  }
  static void TearDownTestSuite() {
    delete signalk_;
    signalk_ = nullptr;
  }
  void SetUp() override {
    WindowFixture::SetUp();
    load_wait_ms_ = WAIT_MS;
    server_.route("/classes.json", test::respond(200, read_fixture("race_classes.json")));
    options_.live_renewal = std::chrono::hours(1);
    options_.timings.heartbeat = std::chrono::hours(1);
    options_.end_process = [] {};
  }
  void load() { WindowFixture::load(server_.url("/classes.json")); }
  // Every text the window shows: labels, their tooltips and the console.
  std::string shown_texts() const {
    std::string all;
    for (const QLabel* label : window_->findChildren<QLabel*>())
      all += label->text().toStdString() + "\n" + label->toolTip().toStdString() + "\n";
    for (const QPlainTextEdit* edit : window_->findChildren<QPlainTextEdit*>())
      all += edit->toPlainText().toStdString() + "\n";
    return all;
  }
  std::size_t waypoints_with(const std::string& token) const {
    const auto answer =
        signalk::exchange({"GET", signalk_->url("/signalk/v2/api/resources/waypoints"), "", token});
    if (answer.status != 200) return 0;
    boost::system::error_code error;
    const json::value value = json::parse(answer.body, error);
    return !error && value.is_object() ? value.get_object().size() : 0;
  }

  static test::SignalkTestServer* signalk_;
  test::TestHttpServer server_;
  test::UdpListener expedition_;
};

test::SignalkTestServer* WindowSignalk::signalk_ = nullptr;

TEST_F(WindowSignalk, AskedAccessIsApprovedOnceAndTheTokenIsKeptNeverShown) {
  if (!signalk_) GTEST_SKIP() << "needs a loopback-only network namespace (unshare --net)";
  ASSERT_EQ(signalk_->error(), "");
  write_settings(json::object{
      {"udp", json::object{{"enabled", true}, {"host", "127.0.0.1"}, {"tx_port", expedition_.port()}}},
      {"outputs",
       json::object{{"signalk", json::object{{"enabled", true}, {"server", signalk_->base() + "/"}}}}}});
  QuaymarkLiteApp& w = open_window();
  const QString target = QStringLiteral("Signal K \u2192 %1").arg(QString::fromStdString(signalk_->base()));
  EXPECT_EQ(test::signalk_status_label(w)->text(), target);
  EXPECT_TRUE(test::signalk_status_label(w)->isVisibleTo(&w));
  // The installation's device id is made once and kept.
  const SignalkOutputSettings first = read_signalk_settings(saved_settings());
  ASSERT_TRUE(signalk::is_uuid(first.client_id)) << first.client_id;

  load();
  // This server answers 403 to a device it does not know.
  const QString asked = QStringLiteral(" \u2014 approve the access request in the server's admin page");
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::signalk_status_label(w)->text().endsWith(asked); }, WAIT_MS))
      << test::signalk_status_label(w)->text().toStdString();
  EXPECT_EQ(test::signalk_status_label(w)->styleSheet().contains(tone_name(TextTone::error, w.is_dark())),
            true);

  ASSERT_EQ(signalk_->answer_request(first.client_id, "approved"), "");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !read_signalk_settings(saved_settings()).token.empty(); }, WAIT_MS));
  const std::string token = read_signalk_settings(saved_settings()).token;
  ASSERT_TRUE(QTest::qWaitFor([&] { return waypoints_with(token) >= 1; }, WAIT_MS));
  EXPECT_EQ(test::signalk_status_label(w)->text(), target);
  EXPECT_EQ(shown_texts().find(token), std::string::npos) << "the token is shown";
#if !defined(_WIN32)
  EXPECT_EQ(QFile::permissions(settings_path()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
#endif

  // The next start uses the kept token: the writes go out without a new request.
  ASSERT_TRUE(test::signalk_sink(w)->writer()->wait_idle(std::chrono::milliseconds(WAIT_MS)));
  const std::size_t before = waypoints_with(token);
  open_window();
  EXPECT_EQ(read_signalk_settings(saved_settings()).client_id, first.client_id);
  server_.route("/classes.json", test::respond(200, read_fixture("race_classes.json")));
  load();
  ASSERT_TRUE(test::signalk_sink(*window_)->writer()->wait_idle(std::chrono::milliseconds(WAIT_MS)));
  EXPECT_EQ(test::signalk_status_label(*window_)->text(), target);
  EXPECT_EQ(waypoints_with(token), before);  // the same waypoints, written again
}

TEST_F(WindowSignalk, SettingsRefuseAServerAddressAndDropATokenOfAnotherServer) {
  json::object config{{"outputs", json::object{{"signalk", json::object{{"enabled", true},
                                                                        {"server", "http://boat:3000"},
                                                                        {"token", "kept-token"},
                                                                        {"client_id", "c"}}}}}};
  int saved = 0;
  {
    SettingsDialog dialog(nullptr, config, prompts_, QString::fromLatin1(DEFAULT_RESOURCE_ROOT),
                          [&] { ++saved; });
    EXPECT_EQ(test::signalk_access_label(dialog)->text(),
              QStringLiteral("Access granted by the server; kept in the settings."));
    EXPECT_EQ(dialog.findChildren<QLineEdit*>().size() > 0, true);
    for (const QLineEdit* entry : dialog.findChildren<QLineEdit*>())
      EXPECT_FALSE(entry->text().contains(QStringLiteral("kept-token")));
    test::signalk_server_entry(dialog)->setText(QStringLiteral("boat:3000"));
    dialog.save_button()->click();
    EXPECT_EQ(saved, 0);
    ASSERT_FALSE(prompts_.shown.empty());
    EXPECT_EQ(prompts_.shown.back(),
              QStringLiteral("The Signal K server's address must look like http://192.168.1.10:3000."));
    EXPECT_EQ(read_signalk_settings(config).server, "http://boat:3000");

    // The same server, written otherwise, keeps the token.
    test::signalk_server_entry(dialog)->setText(QStringLiteral(" http://boat:3000/ "));
    dialog.save_button()->click();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(read_signalk_settings(config).token, "kept-token");
  }
  {
    SettingsDialog dialog(nullptr, config, prompts_, QString::fromLatin1(DEFAULT_RESOURCE_ROOT),
                          [&] { ++saved; });
    test::signalk_server_entry(dialog)->setText(QStringLiteral("http://other-boat:3000"));
    dialog.save_button()->click();
    const SignalkOutputSettings stored = read_signalk_settings(config);
    EXPECT_EQ(stored.server, "http://other-boat:3000");
    EXPECT_EQ(stored.token, "");
    EXPECT_EQ(stored.client_id, "c");
  }
  {
    signalk_settings_object(config)["token"] = "another";
    SettingsDialog dialog(nullptr, config, prompts_, QString::fromLatin1(DEFAULT_RESOURCE_ROOT),
                          [&] { ++saved; });
    ASSERT_TRUE(test::signalk_forget_button(dialog)->isEnabled());
    test::signalk_forget_button(dialog)->click();
    EXPECT_FALSE(test::signalk_forget_button(dialog)->isEnabled());
    EXPECT_EQ(read_signalk_settings(config).token, "another") << "nothing changes before Save";
    dialog.save_button()->click();
    EXPECT_EQ(read_signalk_settings(config).token, "");
  }
  {
    // Making the course the active route takes over the boat's navigation: off until ticked.
    SettingsDialog dialog(nullptr, config, prompts_, QString::fromLatin1(DEFAULT_RESOURCE_ROOT),
                          [&] { ++saved; });
    EXPECT_EQ(test::signalk_activate_check(dialog)->text(),
              QStringLiteral("Make the race course the active route"));
    EXPECT_FALSE(test::signalk_activate_check(dialog)->isChecked());
    EXPECT_FALSE(read_signalk_settings(config).activate_route);
    test::signalk_activate_check(dialog)->setChecked(true);
    dialog.save_button()->click();
    EXPECT_TRUE(read_signalk_settings(config).activate_route);
    EXPECT_EQ(read_signalk_settings(config).server, "http://other-boat:3000");
  }
}

}  // namespace
}  // namespace quaymark
