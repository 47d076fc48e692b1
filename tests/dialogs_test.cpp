// The Settings and About dialogs driven through their widgets, and the icon and logo they show.
#include <cctype>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <boost/json.hpp>

#include "main_lite/about_dialog.hpp"
#include "main_lite/resource_path.hpp"
#include "main_lite/settings_dialog.hpp"
#include "main_lite/user_prompts.hpp"
#include "outputs/output_checks.hpp"
#include "outputs/output_kind.hpp"
#include "support/settings_fields.hpp"
#include "support/test_names.hpp"

namespace quaymark {
namespace {

using test::row_name;

namespace json = boost::json;

const QString kResources = QString::fromLatin1(DEFAULT_RESOURCE_ROOT);

struct RecordingPrompts : UserPrompts {
  struct Shown {
    std::string kind;
    QWidget* parent;
    QString title;
    QString text;
  };
  std::vector<Shown> shown;
  std::vector<QUrl> opened;

  void warning(QWidget* parent, const QString& title, const QString& text) override {
    shown.push_back({"warning", parent, title, text});
  }
  void information(QWidget* parent, const QString& title, const QString& text) override {
    shown.push_back({"information", parent, title, text});
  }
  void error(QWidget* parent, const QString& title, const QString& text) override {
    shown.push_back({"error", parent, title, text});
  }
  QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override {
    ADD_FAILURE() << "no dialog here asks for a file";
    return {};
  }
  void open_url(const QUrl& url) override { opened.push_back(url); }
};

json::object parse_object(const char* text) {
  return json::parse(text).as_object();
}

std::vector<std::string> keys_of(const json::object& o) {
  std::vector<std::string> keys;
  for (const auto& member : o) keys.emplace_back(member.key());
  return keys;
}

// One Settings dialog on a copy of the settings, shown as the window shows it.
struct SettingsHarness {
  explicit SettingsHarness(json::object initial, QString resource_root = kResources)
      : config(std::move(initial)), dialog(nullptr, config, prompts, std::move(resource_root), [this] {
          ++saved;
          config_at_save = config;
          visible_at_save = dialog.isVisible();
        }) {
    dialog.show();
  }

  // Typed key by key where QTest can (it knows ASCII keys only), otherwise put in as by a paste.
  static void type(QLineEdit* entry, const QString& text) {
    entry->clear();
    bool ascii = true;
    for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
      QTest::keyClicks(entry, text);
    } else {
      entry->insert(text);
    }
  }
  void click_save() { QTest::mouseClick(dialog.save_button(), Qt::LeftButton); }

  json::object config;
  RecordingPrompts prompts;
  int saved = 0;
  json::object config_at_save;
  bool visible_at_save = false;
  SettingsDialog dialog;
};

TEST(SettingsDialog, IsAFixedModalDialogWithItsIcon) {
  SettingsHarness h(json::object{});
  EXPECT_EQ(h.dialog.windowTitle(), QStringLiteral("Settings"));
  EXPECT_TRUE(h.dialog.isModal());
  EXPECT_EQ(h.dialog.size(), QSize(420, 690));
  EXPECT_EQ(h.dialog.minimumSize(), h.dialog.maximumSize());
  EXPECT_FALSE(h.dialog.windowIcon().availableSizes().isEmpty());

  for (const char* text : {"Expedition UDP Connection", "IP Address:", "UDP Port (TX):", "UDP Port (RX):",
                           "RX port is the port QUAYMARK listens on for ACKs from Expedition."}) {
    bool found = false;
    for (const QLabel* label : h.dialog.findChildren<QLabel*>())
      found = found || label->text() == QString::fromUtf8(text);
    EXPECT_TRUE(found) << text;
  }
  EXPECT_EQ(test::enabled_check(h.dialog)->text(), QStringLiteral("Enable UDP (marks)"));
  EXPECT_EQ(h.dialog.save_button()->text(), QStringLiteral("Save"));
  EXPECT_EQ(h.dialog.cancel_button()->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(test::rx_entry(h.dialog)->placeholderText(), QStringLiteral("optional"));
  // Save sits to the right of Cancel.
  EXPECT_GT(h.dialog.save_button()->x(), h.dialog.cancel_button()->x());
}

TEST(SettingsDialog, FormKeepsItsWidthsAndOrder) {
  SettingsHarness h(json::object{});
  QLineEdit* host = test::host_entry(h.dialog);
  QLineEdit* tx = test::tx_entry(h.dialog);
  QLineEdit* rx = test::rx_entry(h.dialog);
  EXPECT_EQ(tx->width(), 100);
  EXPECT_EQ(rx->width(), 100);
  EXPECT_GE(host->width(), 200);
  EXPECT_EQ(host->geometry().right(), h.dialog.width() - 20 - 1) << "the host entry reaches the right margin";
  EXPECT_EQ(tx->x(), host->x());
  EXPECT_EQ(rx->x(), host->x());
  EXPECT_LT(host->y(), tx->y());
  EXPECT_LT(tx->y(), rx->y());
  EXPECT_LT(test::enabled_check(h.dialog)->y(), host->y());
  EXPECT_LT(rx->geometry().bottom(), h.dialog.save_button()->y());
  EXPECT_EQ(h.dialog.save_button()->geometry().right(), h.dialog.width() - 20 - 1);
  EXPECT_EQ(h.dialog.save_button()->x() - h.dialog.cancel_button()->geometry().right() - 1, 8);
  EXPECT_EQ(h.dialog.save_button()->geometry().bottom(), h.dialog.height() - 16 - 1);
}

TEST(SettingsDialog, AMissingIconIsIgnored) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  SettingsHarness h(json::object{}, empty.path());
  EXPECT_TRUE(h.dialog.windowIcon().availableSizes().isEmpty()) << "the default icon stays";
  EXPECT_EQ(h.dialog.windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(test::tx_entry(h.dialog)->text(), QStringLiteral("10110"));
}

struct OpeningCase {
  const char* what;
  const char* settings;
  bool checked;
  const char* host;
  const char* tx;
  const char* rx;
};

// A failing row is reported by what it shows.
void PrintTo(const OpeningCase& c, std::ostream* os) {
  *os << c.what;
}

class SettingsOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(SettingsOpening, ShowsTheStoredValuesOrTheDefaults) {
  const OpeningCase& c = GetParam();
  SettingsHarness h(parse_object(c.settings));
  EXPECT_EQ(test::enabled_check(h.dialog)->isChecked(), c.checked) << c.what;
  EXPECT_EQ(test::host_entry(h.dialog)->text(), QString::fromUtf8(c.host)) << c.what;
  EXPECT_EQ(test::tx_entry(h.dialog)->text(), QString::fromUtf8(c.tx)) << c.what;
  EXPECT_EQ(test::rx_entry(h.dialog)->text(), QString::fromUtf8(c.rx)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsOpening,
    ::testing::Values(
        OpeningCase{"no udp member", R"({})", false, "127.0.0.1", "10110", ""},
        OpeningCase{"all four stored",
                    R"({"udp":{"enabled":true,"host":"192.168.1.20","tx_port":5005,"rx_port":5006}})", true,
                    "192.168.1.20", "5005", "5006"},
        OpeningCase{"rx_port 0 means none", R"({"udp":{"enabled":false,"rx_port":0}})", false, "127.0.0.1",
                    "10110", ""},
        OpeningCase{"a stored host is shown as stored", R"({"udp":{"host":"  boat.local "}})", false,
                    "  boat.local ", "10110", ""},
        OpeningCase{"udp that is not an object counts as absent", R"({"udp":[1,2]})", false, "127.0.0.1",
                    "10110", ""},
        OpeningCase{"enabled that is not a boolean counts as absent", R"({"udp":{"enabled":"yes"}})", false,
                    "127.0.0.1", "10110", ""},
        OpeningCase{"a port that is a text counts as absent", R"({"udp":{"tx_port":"abc","rx_port":"7"}})",
                    false, "127.0.0.1", "10110", ""},
        OpeningCase{"a host that is not a text counts as absent", R"({"udp":{"host":17}})", false,
                    "127.0.0.1", "10110", ""},
        OpeningCase{"a real port is cut toward zero", R"({"udp":{"tx_port":10111.9}})", false, "127.0.0.1",
                    "10111", ""}),
    [](const auto& row) { return row_name(row.param.what); });

struct PortCase {
  const char* what;
  const char* tx;
  const char* rx;
  const char* error;  // nullptr: accepted
  int tx_saved;
  int rx_saved;
};

// A failing row is reported by what it shows.
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.what;
}

class SettingsPorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(SettingsPorts, AreCheckedTxFirst) {
  const PortCase& c = GetParam();
  SettingsHarness h(parse_object(R"({"url":"u","udp":{"tx_port":10110}})"));
  const json::object before = h.config;
  h.type(test::tx_entry(h.dialog), QString::fromUtf8(c.tx));
  h.type(test::rx_entry(h.dialog), QString::fromUtf8(c.rx));
  h.click_save();

  if (c.error != nullptr) {
    ASSERT_EQ(h.prompts.shown.size(), 1U) << c.what;
    EXPECT_EQ(h.prompts.shown[0].kind, "error");
    EXPECT_EQ(h.prompts.shown[0].parent, &h.dialog) << "the box belongs to the dialog";
    EXPECT_EQ(h.prompts.shown[0].title, QStringLiteral("Invalid Port"));
    EXPECT_EQ(h.prompts.shown[0].text, QString::fromUtf8(c.error)) << c.what;
    EXPECT_EQ(h.saved, 0);
    EXPECT_EQ(h.config, before) << c.what;
    EXPECT_TRUE(h.dialog.isVisible()) << "the dialog stays open";
    EXPECT_EQ(test::tx_entry(h.dialog)->text(), QString::fromUtf8(c.tx)) << "the user's text is kept";
    EXPECT_EQ(test::rx_entry(h.dialog)->text(), QString::fromUtf8(c.rx));
  } else {
    EXPECT_TRUE(h.prompts.shown.empty()) << c.what;
    EXPECT_EQ(h.saved, 1);
    EXPECT_EQ(h.config.at("udp").at("tx_port"), json::value(c.tx_saved)) << c.what;
    EXPECT_EQ(h.config.at("udp").at("rx_port"), json::value(c.rx_saved)) << c.what;
    EXPECT_FALSE(h.dialog.isVisible());
    EXPECT_EQ(h.dialog.result(), QDialog::Accepted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsPorts,
    ::testing::Values(
        PortCase{"zero", "0", "", "'0' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"one above the range", "65536", "", "'65536' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"negative", "-5", "", "'-5' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"letters", "abc", "", "'abc' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"empty TX", "", "", "'' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"blanks only in TX count as empty", "   ", "", "'' is not a valid UDP port (1–65535).", 0,
                 0},
        PortCase{"the text is shown trimmed", "  12ab ", "", "'12ab' is not a valid UDP port (1–65535).", 0,
                 0},
        PortCase{"a fraction", "10110.5", "", "'10110.5' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"two signs", "++5", "", "'++5' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"a sign alone", "+", "", "'+' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"a blank inside", "10 110", "", "'10 110' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"markup is quoted as typed", "<b>1</b>", "", "'<b>1</b>' is not a valid UDP port (1–65535).",
                 0, 0},
        PortCase{"digits that are not ASCII", "\xD9\xA1\xD9\xA2", "",
                 "'\xD9\xA1\xD9\xA2' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"RX zero", "10110", "0", "'0' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"both invalid: only TX is reported", "abc", "xyz",
                 "'abc' is not a valid UDP port (1–65535).", 0, 0},
        PortCase{"leading zeros", "065535", "", nullptr, 65535, 0},
        PortCase{"many leading zeros", "0000000000000000000001", "", nullptr, 1, 0},
        PortCase{"a plus sign", "+10110", "+7", nullptr, 10110, 7},
        PortCase{"blanks around", " 10111 ", " 20000 ", nullptr, 10111, 20000},
        PortCase{"RX blanks only count as empty", "1", "   ", nullptr, 1, 0},
        PortCase{"the top of the range", "65535", "65535", nullptr, 65535, 65535}),
    [](const auto& row) { return row_name(row.param.what); });

TEST(SettingsDialog, SavingCreatesUdpWithItsMembersInOrder) {
  SettingsHarness h(parse_object(R"({"url":"https://x","theme":"dark"})"));
  test::enabled_check(h.dialog)->setChecked(true);
  h.type(test::host_entry(h.dialog), QStringLiteral("  10.0.0.5  "));
  h.type(test::rx_entry(h.dialog), QStringLiteral("10111"));
  h.click_save();
  ASSERT_EQ(h.saved, 1);
  EXPECT_EQ(keys_of(h.config), (std::vector<std::string>{"url", "theme", "udp", "outputs"}));
  EXPECT_EQ(json::serialize(h.config.at("udp")),
            R"({"enabled":true,"host":"10.0.0.5","tx_port":10110,"rx_port":10111})");
  EXPECT_EQ(h.config.at("url"), json::value("https://x"));
}

TEST(SettingsDialog, ExistingMembersKeepTheirPlace) {
  SettingsHarness h(parse_object(
      R"({"udp":{"rx_port":4000,"note":"mine","host":"old","enabled":true},"class_by_race":{"a":"b"}})"));
  h.type(test::host_entry(h.dialog), QString());
  h.click_save();
  ASSERT_EQ(h.saved, 1);
  EXPECT_EQ(keys_of(h.config), (std::vector<std::string>{"udp", "class_by_race", "outputs"}));
  EXPECT_EQ(json::serialize(h.config.at("udp")),
            R"({"rx_port":4000,"note":"mine","host":"127.0.0.1","enabled":true,"tx_port":10110})");
}

TEST(SettingsDialog, AUdpMemberOfAnotherKindIsReplacedInItsPlace) {
  SettingsHarness h(parse_object(R"({"url":"u","udp":"broken","theme":"light"})"));
  h.click_save();
  ASSERT_EQ(h.saved, 1);
  EXPECT_EQ(keys_of(h.config), (std::vector<std::string>{"url", "udp", "theme", "outputs"}));
  EXPECT_EQ(json::serialize(h.config.at("udp")),
            R"({"enabled":false,"host":"127.0.0.1","tx_port":10110,"rx_port":0})");
}

TEST(SettingsDialog, TheWindowIsToldWhileTheDialogIsStillOpenAndAfterStoring) {
  SettingsHarness h(json::object{});
  test::enabled_check(h.dialog)->setChecked(true);
  h.click_save();
  ASSERT_EQ(h.saved, 1);
  EXPECT_TRUE(h.visible_at_save);
  EXPECT_EQ(h.config_at_save, h.config) << "the settings are stored before the window saves them";
  EXPECT_FALSE(h.dialog.isVisible());
}

TEST(SettingsDialog, AnEmptyRxPortSurvivesSavingAndReopening) {
  json::object config;
  {
    SettingsHarness first(config);
    first.type(test::tx_entry(first.dialog), QStringLiteral("10120"));
    first.click_save();
    ASSERT_EQ(first.saved, 1);
    config = first.config;
  }
  EXPECT_EQ(config.at("udp").at("rx_port"), json::value(0));

  SettingsHarness second(config);
  EXPECT_EQ(test::rx_entry(second.dialog)->text(), QString());
  EXPECT_EQ(test::tx_entry(second.dialog)->text(), QStringLiteral("10120"));
  second.click_save();
  EXPECT_TRUE(second.prompts.shown.empty());
  EXPECT_EQ(second.saved, 1);
  EXPECT_EQ(second.config, config) << "saving again without changes changes nothing";
}

TEST(SettingsDialog, ClearingTheBoxStoresFalse) {
  SettingsHarness h(parse_object(R"({"udp":{"enabled":true,"host":"h","tx_port":1,"rx_port":2}})"));
  ASSERT_TRUE(test::enabled_check(h.dialog)->isChecked());
  QTest::mouseClick(test::enabled_check(h.dialog), Qt::LeftButton);
  h.click_save();
  EXPECT_EQ(json::serialize(h.config.at("udp")), R"({"enabled":false,"host":"h","tx_port":1,"rx_port":2})");
}

TEST(SettingsDialog, CancelAndClosingTheWindowChangeNothing) {
  const json::object original = parse_object(R"({"udp":{"enabled":true,"host":"h","tx_port":1}})");
  const struct {
    const char* what;
    void (*leave)(SettingsDialog&);
  } ways[] = {
      {"Cancel", [](SettingsDialog& d) { QTest::mouseClick(d.cancel_button(), Qt::LeftButton); }},
      {"closing the window", [](SettingsDialog& d) { d.close(); }},
      {"Escape", [](SettingsDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    SettingsHarness h(original);
    QTest::mouseClick(test::enabled_check(h.dialog), Qt::LeftButton);
    h.type(test::host_entry(h.dialog), QStringLiteral("elsewhere"));
    h.type(test::tx_entry(h.dialog), QStringLiteral("2"));
    h.type(test::rx_entry(h.dialog), QStringLiteral("3"));
    way.leave(h.dialog);
    EXPECT_FALSE(h.dialog.isVisible());
    EXPECT_EQ(h.dialog.result(), QDialog::Rejected);
    EXPECT_EQ(h.saved, 0);
    EXPECT_TRUE(h.prompts.shown.empty());
    EXPECT_EQ(h.config, original);
  }
}

// Save is the default button: Return in any entry or on the check box saves what is there, and
// checks it first like a click on Save would.
TEST(SettingsDialog, ReturnSavesFromEveryEntryAndTheCheckBox) {
  for (const char* where : {"host", "tx", "rx", "check box"}) {
    SCOPED_TRACE(where);
    SettingsHarness h(json::object{});
    EXPECT_TRUE(h.dialog.save_button()->isDefault());
    h.type(test::host_entry(h.dialog), QStringLiteral("nav.boat.local"));
    h.type(test::rx_entry(h.dialog), QStringLiteral("10111"));
    const std::string name = where;
    QWidget* target = name == "host" ? static_cast<QWidget*>(test::host_entry(h.dialog))
                      : name == "tx" ? static_cast<QWidget*>(test::tx_entry(h.dialog))
                      : name == "rx" ? static_cast<QWidget*>(test::rx_entry(h.dialog))
                                     : static_cast<QWidget*>(test::enabled_check(h.dialog));
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_TRUE(h.prompts.shown.empty());
    ASSERT_EQ(h.saved, 1);
    EXPECT_EQ(json::serialize(h.config.at("udp")),
              R"({"enabled":false,"host":"nav.boat.local","tx_port":10110,"rx_port":10111})");
    EXPECT_FALSE(h.dialog.isVisible());
    EXPECT_EQ(h.dialog.result(), QDialog::Accepted);
  }
}

TEST(SettingsDialog, ReturnWithAWrongValueRefusesAndStaysOpen) {
  SettingsHarness h(json::object{});
  h.type(test::host_entry(h.dialog), QStringLiteral("boat laptop"));
  QTest::keyClick(test::host_entry(h.dialog), Qt::Key_Return);
  ASSERT_EQ(h.prompts.shown.size(), 1U);
  EXPECT_EQ(h.prompts.shown[0].title, QStringLiteral("Invalid Host"));
  EXPECT_EQ(h.saved, 0);
  EXPECT_TRUE(h.config.empty());
  EXPECT_TRUE(h.dialog.isVisible());
}

TEST(SettingsDialog, ReturnOnAFocusedCancelCancels) {
  SettingsHarness h(json::object{});
  h.dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&h.dialog));
  h.dialog.cancel_button()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(h.dialog.cancel_button(), Qt::Key_Return);
  EXPECT_EQ(h.saved, 0);
  EXPECT_FALSE(h.dialog.isVisible());
  EXPECT_EQ(h.dialog.result(), QDialog::Rejected);
}

// Tab visits every control from top to bottom and back to the first, so each can be reached and
// shows its focus frame; Space flips the check box.
TEST(SettingsDialog, TabVisitsEveryControlInOrderAndSpaceFlipsTheBox) {
  SettingsHarness h(json::object{});
  h.dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&h.dialog));
  const std::vector<QWidget*> order = {static_cast<QWidget*>(test::enabled_check(h.dialog)),
                                       test::host_entry(h.dialog),
                                       test::tx_entry(h.dialog),
                                       test::rx_entry(h.dialog),
                                       test::nmea_enabled_check(h.dialog),
                                       test::nmea_transport_combo(h.dialog),
                                       test::nmea_host_entry(h.dialog),
                                       test::nmea_port_entry(h.dialog),
                                       test::nmea_broadcast_check(h.dialog),
                                       test::nmea_talker_entry(h.dialog),
                                       test::nmea_name_length_entry(h.dialog),
                                       test::nmea_decimals_entry(h.dialog),
                                       test::signalk_enabled_check(h.dialog),
                                       test::signalk_server_entry(h.dialog),
                                       test::signalk_activate_check(h.dialog),
                                       h.dialog.field_as<QCheckBox>("ais", "enabled"),
                                       h.dialog.field_as<QComboBox>("ais", "transport"),
                                       h.dialog.field_as<QLineEdit>("ais", "host"),
                                       h.dialog.field_as<QLineEdit>("ais", "port"),
                                       h.dialog.field_as<QCheckBox>("ais", "broadcast"),
                                       h.dialog.field_as<QLineEdit>("ais", "mid"),
                                       h.dialog.field_as<QLineEdit>("ais", "interval"),
                                       h.dialog.cancel_button(),
                                       h.dialog.save_button()};
  order.front()->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 1; i <= order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), order[i % order.size()]) << "step " << i;
  }
  ASSERT_EQ(QApplication::focusWidget(), test::enabled_check(h.dialog));
  QTest::keyClick(test::enabled_check(h.dialog), Qt::Key_Space);
  EXPECT_TRUE(test::enabled_check(h.dialog)->isChecked());
  EXPECT_TRUE(h.dialog.isVisible()) << "Space only flips the box";
  EXPECT_EQ(h.saved, 0);
}

// The sections below the dialog's height scroll into view as Tab reaches them.
TEST(SettingsDialog, TabScrollsTheLastSectionIntoView) {
  SettingsHarness h(json::object{});
  h.dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&h.dialog));
  auto* last = h.dialog.field_as<QLineEdit>("ais", "interval");
  ASSERT_NE(last, nullptr);
  const auto shown = [&] {
    const QRect area(QPoint(0, 0), h.dialog.size());
    return area.contains(QRect(last->mapTo(&h.dialog, QPoint(0, 0)), last->size())) &&
           last->mapTo(&h.dialog, QPoint(0, last->height())).y() < h.dialog.cancel_button()->y();
  };
  EXPECT_FALSE(shown()) << "the dialog holds fewer sections than there are";
  h.dialog.field_as<QLineEdit>("ais", "mid")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), last);
  EXPECT_TRUE(shown());
}

struct HostCase {
  const char* what;
  std::string host;
  const char* problem;  // nullptr: accepted
};

// A failing row is reported by what it shows.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.what;
}

class HostCheck : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostCheck, AcceptsAddressesAndNamesThatCouldResolve) {
  const HostCase& c = GetParam();
  const std::optional<std::string> problem = host_problem(c.host);
  if (c.problem == nullptr) {
    EXPECT_FALSE(problem.has_value()) << c.host << ": " << problem.value_or(std::string());
  } else {
    ASSERT_TRUE(problem.has_value()) << c.host;
    EXPECT_EQ(*problem, c.problem) << c.host;
  }
}

const std::string k63(63, 'a');
const char* const kCharacters = "a name holds only letters, digits, hyphens and dots.";
const char* const kHyphen = "no part of a name begins or ends with a hyphen.";
const char* const kEmptyPart = "a name has no empty part between its dots.";
const char* const kIpv4 = "an IPv4 address is four numbers from 0 to 255 separated by dots.";
const char* const kIpv6 = "an IPv6 address is up to eight groups of hexadecimal digits separated by colons.";

INSTANTIATE_TEST_SUITE_P(
    Table, HostCheck,
    ::testing::Values(
        HostCase{"IPv4 loopback", "127.0.0.1", nullptr}, HostCase{"IPv6 loopback", "::1", nullptr},
        HostCase{"a full IPv6 address", "2001:db8::8a2e:370:7334", nullptr},
        HostCase{"IPv4 inside IPv6", "::ffff:192.168.1.20", nullptr},
        HostCase{"localhost", "localhost", nullptr},
        HostCase{"a name with a hyphen", "expedition-pc", nullptr},
        HostCase{"capitals", "EXPEDITION-PC", nullptr}, HostCase{"a dotted name", "nav.boat.local", nullptr},
        HostCase{"a trailing dot", "a.b.", nullptr}, HostCase{"one letter", "h", nullptr},
        HostCase{"digits first in a part", "1nav.boat", nullptr},
        HostCase{"a name in its xn-- form", "xn--nicode-2ya.example", nullptr},
        HostCase{"a part of 63 characters", k63 + ".local", nullptr},
        HostCase{"a name of 253 characters", k63 + "." + k63 + "." + k63 + "." + std::string(61, 'b'),
                 nullptr},
        HostCase{"253 characters and the trailing dot",
                 k63 + "." + k63 + "." + k63 + "." + std::string(61, 'b') + ".", nullptr},
        HostCase{"empty", "", "the entry is empty."}, HostCase{"a blank inside", "boat laptop", kCharacters},
        HostCase{"letters that are not ASCII",
                 "Ã¼nÃ¯"
                 "code",
                 kCharacters},
        HostCase{"an underscore", "nav_pc", kCharacters}, HostCase{"a link", "http://boat", kCharacters},
        HostCase{"a NUL after an address", std::string("1.2.3.4\0x", 9), kCharacters},
        HostCase{"a leading hyphen", "-x", kHyphen}, HostCase{"a trailing hyphen", "x-", kHyphen},
        HostCase{"a hyphen ending an inner part", "nav-.boat", kHyphen},
        HostCase{"two dots in a row", "a..b", kEmptyPart}, HostCase{"a leading dot", ".boat", kEmptyPart},
        HostCase{"a dot alone", ".", kEmptyPart},
        HostCase{"a part of 64 characters", k63 + "a.local",
                 "each part of a name between dots is at most 63 characters."},
        HostCase{"a name of 254 characters", k63 + "." + k63 + "." + k63 + "." + std::string(62, 'b'),
                 "a name is at most 253 characters."},
        HostCase{"five numbers", "1.2.3.4.5", kIpv4}, HostCase{"three numbers", "1.2.3", kIpv4},
        HostCase{"a number above 255", "256.1.1.1", kIpv4}, HostCase{"one number", "12345", kIpv4},
        HostCase{"a leading zero", "010.0.0.1", kIpv4}, HostCase{"two double colons", "1::2::3", kIpv6},
        HostCase{"an address in brackets", "[::1]", kIpv6}, HostCase{"a group too long", "12345::1", kIpv6}),
    [](const auto& row) { return row_name(row.param.what); });

TEST(SettingsDialog, AnImpossibleHostIsRefusedBeforeThePorts) {
  SettingsHarness h(parse_object(R"({"url":"u","udp":{"host":"old.local","tx_port":10110}})"));
  const json::object before = h.config;
  h.type(test::host_entry(h.dialog), QStringLiteral("  boat laptop "));
  h.type(test::tx_entry(h.dialog), QStringLiteral("abc"));
  h.click_save();
  ASSERT_EQ(h.prompts.shown.size(), 1U);
  EXPECT_EQ(h.prompts.shown[0].kind, "error");
  EXPECT_EQ(h.prompts.shown[0].parent, &h.dialog);
  EXPECT_EQ(h.prompts.shown[0].title, QStringLiteral("Invalid Host"));
  EXPECT_EQ(
      h.prompts.shown[0].text,
      QStringLiteral("'boat laptop' is not a host name or an IP address: a name holds only letters, digits, "
                     "hyphens and dots."));
  EXPECT_EQ(h.saved, 0);
  EXPECT_EQ(h.config, before);
  EXPECT_TRUE(h.dialog.isVisible());
  EXPECT_EQ(test::host_entry(h.dialog)->text(), QStringLiteral("  boat laptop "))
      << "the user's text is kept";
}

TEST(SettingsDialog, AHugeHostIsQuotedCut) {
  SettingsHarness h(json::object{});
  test::host_entry(h.dialog)->setText(QString(5000, QLatin1Char('x')) + QStringLiteral(" y"));
  h.click_save();
  ASSERT_EQ(h.prompts.shown.size(), 1U);
  const QString& text = h.prompts.shown[0].text;
  EXPECT_LT(text.size(), 400) << "the box does not grow with the entry";
  EXPECT_TRUE(text.startsWith(QStringLiteral("'xxxx")));
  EXPECT_TRUE(text.contains(QStringLiteral("…' is not a host name or an IP address: ")));
}

// After a refusal the cursor waits in the refused entry with its text selected, so typing
// replaces it.
TEST(SettingsDialog, TheCursorWaitsInTheRefusedEntry) {
  const struct {
    const char* what;
    const char* host;
    const char* tx;
    const char* rx;
    QLineEdit* (*entry)(const SettingsDialog&);
  } cases[] = {
      {"host", "boat laptop", "10110", "", &test::host_entry},
      {"TX port", "127.0.0.1", "0", "", &test::tx_entry},
      {"RX port", "127.0.0.1", "10110", "x", &test::rx_entry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsHarness h(json::object{});
    h.dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.dialog));
    h.type(test::host_entry(h.dialog), QString::fromUtf8(c.host));
    h.type(test::tx_entry(h.dialog), QString::fromUtf8(c.tx));
    h.type(test::rx_entry(h.dialog), QString::fromUtf8(c.rx));
    h.dialog.save_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(h.dialog.save_button(), Qt::Key_Space);
    ASSERT_EQ(h.prompts.shown.size(), 1U);
    QLineEdit* entry = c.entry(h.dialog);
    EXPECT_EQ(QApplication::focusWidget(), entry);
    EXPECT_TRUE(entry->hasSelectedText());
    EXPECT_EQ(entry->selectedText(), entry->text());
  }
}

QLabel* label_with_text(const QWidget& parent, const QString& text) {
  for (QLabel* label : parent.findChildren<QLabel*>())
    if (label->text() == text) return label;
  return nullptr;
}

// --- A section made from an output's description ----------------------------------------------

// An output as a new one would describe itself: a buoy's reading, a unit offered for one kind of
// reading only, two short fields on one row, a note and a kept key that Forget drops. It keeps
// its form as it is, as texts in a `buoy` member.
class BuoyOutput : public OutputKind {
 public:
  std::string_view name() const override { return "buoy"; }
  const SettingsSection& section() const override { return section_; }
  SettingsForm form(const json::object& config) const override {
    SettingsForm form{{"enabled", "false"}, {"mode", "depth"}, {"depth", "12"}, {"feet", "false"},
                      {"label", "B1"},      {"name", ""},      {"key", ""}};
    if (const auto* buoy = config.if_contains("buoy"); buoy != nullptr && buoy->is_object()) {
      for (const auto& member : buoy->get_object())
        if (member.value().is_string()) form[member.key()] = std::string(member.value().get_string());
    }
    return form;
  }
  std::optional<FieldError> check(const SettingsForm& form) const override {
    if (form.at("mode") == "depth" && !parse_small_number(form.at("depth")))
      return FieldError{"depth", "Invalid Buoy Setting", "'" + form.at("depth") + "' is no depth in metres."};
    if (form.at("name").empty()) return FieldError{"name", "Invalid Buoy Setting", "The buoy needs a name."};
    return std::nullopt;
  }
  void store(const SettingsForm& form, json::object& config) const override {
    json::object& buoy = settings_member(config, "buoy");
    for (const auto& [key, value] : form) buoy[key] = value;
  }
  std::unique_ptr<OutputRunner> runner(OutputHost) const override { return nullptr; }

 private:
  static SettingsSection describe() {
    using Kind = SettingsField::Kind;
    using Place = SettingsField::Place;
    SettingsSection section;
    section.title = "Buoy";
    section.note = "Readings of the committee's buoy.";
    section.enable = settings_field("enabled", Kind::check, "Enable the buoy");
    SettingsField mode = settings_field("mode", Kind::choice, "Reading:");
    mode.choices = {{"depth", "Depth"}, {"off", "Nothing"}};
    SettingsField depth = settings_field("depth", Kind::entry, "Depth:", Place::row, 60);
    depth.max_length = 5;
    depth.placeholder = "metres";
    SettingsField feet = settings_field("feet", Kind::check, "In feet", Place::beside);
    for (SettingsField* depth_only : {&depth, &feet}) {
      depth_only->enabled_by = "mode";
      depth_only->enabled_value = "depth";
    }
    SettingsField key = settings_field("key", Kind::forget, "Forget key", Place::row, 100);
    key.kept_text = "A key is kept.";
    key.none_text = "No key is kept.";
    section.fields = {mode,
                      depth,
                      feet,
                      settings_field("label", Kind::entry, "Label:", Place::inline_row, 40),
                      settings_field("name", Kind::entry, "Name:", Place::inline_row, 80),
                      settings_field("note", Kind::note, "Buoys report every minute.", Place::row, 200),
                      key};
    return section;
  }

  SettingsSection section_ = describe();
};

// A Settings dialog of the buoy alone, on a copy of `initial`.
struct BuoyHarness {
  explicit BuoyHarness(json::object initial)
      : config(std::move(initial)),
        dialog(
            nullptr, config, prompts, kResources, [this] { ++saved; }, buoy_only()) {
    dialog.show();
  }
  static std::vector<std::unique_ptr<const OutputKind>> buoy_only() {
    std::vector<std::unique_ptr<const OutputKind>> kinds;
    kinds.push_back(std::make_unique<BuoyOutput>());
    return kinds;
  }
  template <typename Widget>
  Widget* field(const char* key) const {
    return dialog.field_as<Widget>("buoy", key);
  }

  json::object config;
  RecordingPrompts prompts;
  int saved = 0;
  SettingsDialog dialog;
};

TEST(SettingsSection, ShowsTheFieldsAnOutputDescribes) {
  BuoyHarness h(parse_object(R"({"buoy":{"depth":"30","name":"Committee","key":"kept"}})"));
  h.dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&h.dialog));
  for (const char* text : {"Buoy", "Readings of the committee's buoy.", "Reading:", "Depth:", "Label:",
                           "Name:", "Buoys report every minute.", "A key is kept."}) {
    EXPECT_NE(label_with_text(h.dialog, QString::fromUtf8(text)), nullptr) << text;
  }
  EXPECT_EQ(h.field<QCheckBox>("enabled")->text(), QStringLiteral("Enable the buoy"));
  auto* mode = h.field<QComboBox>("mode");
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(mode->count(), 2);
  EXPECT_EQ(mode->itemText(0), QStringLiteral("Depth"));
  EXPECT_EQ(mode->itemText(1), QStringLiteral("Nothing"));
  auto* depth = h.field<QLineEdit>("depth");
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->text(), QStringLiteral("30")) << "the form's value";
  EXPECT_EQ(depth->width(), 60);
  EXPECT_EQ(depth->maxLength(), 5);
  EXPECT_EQ(depth->placeholderText(), QStringLiteral("metres"));
  // Each field after its label on a row of its own, a field placed beside on the same row, the
  // short ones together on one row below.
  const QLabel* depth_label = label_with_text(h.dialog, QStringLiteral("Depth:"));
  EXPECT_LT(depth_label->geometry().right(), depth->x());
  EXPECT_EQ(depth_label->geometry().center().y(), depth->geometry().center().y());
  auto* feet = h.field<QCheckBox>("feet");
  EXPECT_GT(feet->x(), depth->geometry().right());
  EXPECT_EQ(feet->geometry().center().y(), depth->geometry().center().y());
  auto* label = h.field<QLineEdit>("label");
  auto* name = h.field<QLineEdit>("name");
  EXPECT_EQ(label->geometry().center().y(), name->geometry().center().y());
  EXPECT_GT(label->y(), depth->geometry().bottom());
  EXPECT_LT(label->geometry().right(), name->x());
  auto* forget = h.field<QPushButton>("key");
  ASSERT_NE(forget, nullptr);
  EXPECT_EQ(forget->text(), QStringLiteral("Forget key"));
  EXPECT_TRUE(forget->isEnabled());
  EXPECT_EQ(h.dialog.kept_label("buoy", "key")->text(), QStringLiteral("A key is kept."));

  // Fields that belong to one choice follow it.
  EXPECT_TRUE(depth->isEnabled());
  mode->setCurrentIndex(1);
  EXPECT_FALSE(depth->isEnabled());
  EXPECT_FALSE(feet->isEnabled());
  EXPECT_TRUE(label->isEnabled());
  mode->setCurrentIndex(0);
  EXPECT_TRUE(feet->isEnabled());

  // Tab visits them in the order described.
  const std::vector<QWidget*> order = {
      h.field<QCheckBox>("enabled"), mode, depth, feet, label, name, forget, h.dialog.cancel_button(),
      h.dialog.save_button()};
  order.front()->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 1; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
  }
}

TEST(SettingsSection, ABadValueIsRefusedInTheFieldTheOutputNames) {
  const json::object initial = parse_object(R"({"url":"u","buoy":{"name":"Committee","key":"kept"}})");
  const struct {
    const char* what;
    const char* key;
    const char* typed;
    const char* text;
  } cases[] = {
      {"a depth that is no number", "depth", "deep", "'deep' is no depth in metres."},
      {"an empty name", "name", "  ", "The buoy needs a name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuoyHarness h(initial);
    h.dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.dialog));
    auto* entry = h.field<QLineEdit>(c.key);
    SettingsHarness::type(entry, QString::fromUtf8(c.typed));
    h.dialog.save_button()->click();
    ASSERT_EQ(h.prompts.shown.size(), 1U);
    EXPECT_EQ(h.prompts.shown[0].kind, "error");
    EXPECT_EQ(h.prompts.shown[0].title, QStringLiteral("Invalid Buoy Setting"));
    EXPECT_EQ(h.prompts.shown[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(h.saved, 0);
    EXPECT_EQ(h.config, initial) << "nothing stored";
    EXPECT_TRUE(h.dialog.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), entry);
    EXPECT_EQ(entry->selectedText(), entry->text());
  }

  // Mended, the values are stored as the output stores them; Forget dropped the key.
  BuoyHarness h(initial);
  SettingsHarness::type(h.field<QLineEdit>("depth"), QStringLiteral(" 8 "));
  h.field<QPushButton>("key")->click();
  EXPECT_FALSE(h.field<QPushButton>("key")->isEnabled());
  EXPECT_EQ(h.dialog.kept_label("buoy", "key")->text(), QStringLiteral("No key is kept."));
  h.dialog.save_button()->click();
  ASSERT_EQ(h.saved, 1) << (h.prompts.shown.empty() ? "" : h.prompts.shown[0].text.toStdString());
  EXPECT_EQ(json::serialize(h.config.at("buoy")),
            R"({"name":"Committee","key":"forgotten","depth":"8","enabled":"false","feet":"false",)"
            R"("label":"B1","mode":"depth"})");
}

// --- The NMEA 0183 section ---------------------------------------------------------------------

TEST(SettingsDialog, NmeaOutputIsWrittenAfterUdpAndReadBack) {
  SettingsHarness h(parse_object(R"({"url":"u","outputs":{"mine":1,"nmea":{"note":"kept","port":1}}})"));
  EXPECT_FALSE(test::nmea_enabled_check(h.dialog)->isChecked());
  EXPECT_EQ(test::nmea_port_entry(h.dialog)->text(), QStringLiteral("1"));
  EXPECT_EQ(test::nmea_talker_entry(h.dialog)->text(), QStringLiteral("GP")) << "defaults for absent members";
  test::nmea_enabled_check(h.dialog)->setChecked(true);
  test::nmea_transport_combo(h.dialog)->setCurrentIndex(1);
  EXPECT_FALSE(test::nmea_host_entry(h.dialog)->isEnabled()) << "the host is for UDP only";
  EXPECT_FALSE(test::nmea_broadcast_check(h.dialog)->isEnabled());
  h.type(test::nmea_port_entry(h.dialog), QStringLiteral("2000"));
  h.type(test::nmea_talker_entry(h.dialog), QStringLiteral("II"));
  h.type(test::nmea_name_length_entry(h.dialog), QStringLiteral("10"));
  h.type(test::nmea_decimals_entry(h.dialog), QStringLiteral("4"));
  h.click_save();
  ASSERT_EQ(h.saved, 1) << (h.prompts.shown.empty() ? "" : h.prompts.shown[0].text.toStdString());
  EXPECT_EQ(keys_of(h.config), (std::vector<std::string>{"url", "outputs", "udp"}));
  EXPECT_EQ(json::serialize(h.config.at("outputs")),
            R"({"mine":1,"nmea":{"note":"kept","port":2000,"enabled":true,"transport":"tcp",)"
            R"("host":"127.0.0.1","broadcast":false,"talker":"II","name_length":10,"decimals":4}})");

  SettingsHarness again(h.config);
  EXPECT_TRUE(test::nmea_enabled_check(again.dialog)->isChecked());
  EXPECT_EQ(test::nmea_transport_combo(again.dialog)->currentText(), QStringLiteral("TCP server"));
  EXPECT_EQ(test::nmea_port_entry(again.dialog)->text(), QStringLiteral("2000"));
  EXPECT_EQ(test::nmea_talker_entry(again.dialog)->text(), QStringLiteral("II"));
  EXPECT_EQ(test::nmea_name_length_entry(again.dialog)->text(), QStringLiteral("10"));
  EXPECT_EQ(test::nmea_decimals_entry(again.dialog)->text(), QStringLiteral("4"));
}

TEST(SettingsDialog, NmeaMembersOfTheWrongKindShowTheDefaults) {
  SettingsHarness h(parse_object(
      R"({"outputs":{"nmea":{"enabled":"yes","transport":7,"host":false,"port":[1],"broadcast":1,)"
      R"("talker":null,"name_length":{},"decimals":"x"}}})"));
  EXPECT_FALSE(test::nmea_enabled_check(h.dialog)->isChecked());
  EXPECT_EQ(test::nmea_transport_combo(h.dialog)->currentText(), QStringLiteral("UDP"));
  EXPECT_EQ(test::nmea_host_entry(h.dialog)->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(test::nmea_port_entry(h.dialog)->text(), QStringLiteral("10110"));
  EXPECT_FALSE(test::nmea_broadcast_check(h.dialog)->isChecked());
  EXPECT_EQ(test::nmea_talker_entry(h.dialog)->text(), QStringLiteral("GP"));
  EXPECT_EQ(test::nmea_name_length_entry(h.dialog)->text(), QStringLiteral("6"));
  EXPECT_EQ(test::nmea_decimals_entry(h.dialog)->text(), QStringLiteral("3"));
}

// A refused NMEA entry stores nothing, says why and takes the cursor.
TEST(SettingsDialog, WrongNmeaEntriesAreRefusedInTheirEntry) {
  const struct {
    const char* what;
    QLineEdit* (*entry)(const SettingsDialog&);
    const char* typed;
    const char* title;
    const char* text;
  } cases[] = {
      {"host with a blank", &test::nmea_host_entry, "boat laptop", "Invalid Host",
       "'boat laptop' is not a host name or an IP address: a name holds only letters, digits, hyphens and "
       "dots."},
      {"port 0", &test::nmea_port_entry, "0", "Invalid Port", "'0' is not a valid port (1–65535)."},
      {"lower-case talker", &test::nmea_talker_entry, "gp", "Invalid NMEA Setting",
       "The NMEA talker id must be two upper-case letters (A to Z)."},
      {"name length too short", &test::nmea_name_length_entry, "3", "Invalid NMEA Setting",
       "The NMEA waypoint name length must be 4 to 20 characters."},
      {"decimals not a number", &test::nmea_decimals_entry, "three", "Invalid NMEA Setting",
       "'three' is not a whole number."},
      {"decimals out of range", &test::nmea_decimals_entry, "5", "Invalid NMEA Setting",
       "The NMEA decimals of minutes must be 2 to 4."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsHarness h(json::object{});
    h.dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.dialog));
    QLineEdit* entry = c.entry(h.dialog);
    h.type(entry, QString::fromUtf8(c.typed));
    h.click_save();
    ASSERT_EQ(h.prompts.shown.size(), 1U);
    EXPECT_EQ(h.prompts.shown[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(h.prompts.shown[0].text, QString::fromUtf8(c.text));
    EXPECT_EQ(h.saved, 0);
    EXPECT_TRUE(h.config.empty()) << "nothing stored, not even the Expedition link";
    EXPECT_EQ(QApplication::focusWidget(), entry);
    EXPECT_EQ(entry->selectedText(), entry->text());
  }
}

// Whatever a label of a dialog shows later (a typed host, a system's reason) is shown as text.
TEST(Dialogs, EveryLabelShowsPlainText) {
  RecordingPrompts prompts;
  SettingsHarness settings(json::object{});
  AboutDialog about(nullptr, prompts, kResources);
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  AboutDialog about_without_logo(nullptr, prompts, empty.path());
  for (const QWidget* dialog : std::vector<const QWidget*>{&settings.dialog, &about, &about_without_logo}) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    const auto labels = dialog->findChildren<QLabel*>();
    EXPECT_FALSE(labels.isEmpty());
    for (const QLabel* label : labels)
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
}

TEST(AboutDialog, ShowsTheLogoVersionNoticeAndLink) {
  RecordingPrompts prompts;
  AboutDialog dialog(nullptr, prompts, kResources);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About QUAYMARK Lite"));
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(dialog.size(), QSize(360, 260));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_FALSE(dialog.windowIcon().availableSizes().isEmpty());

  const QPixmap logo = dialog.logo_label()->pixmap();
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.deviceIndependentSize().toSize(), QSize(80, 80));
  EXPECT_EQ(dialog.logo_label()->size(), QSize(80, 80));
  EXPECT_TRUE(dialog.logo_label()->text().isEmpty());

  QLabel* version = label_with_text(dialog, QStringLiteral("Version 2.1"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->font().pixelSize(), 13);
  QLabel* notice = label_with_text(dialog, QString::fromUtf8(ABOUT_COPYRIGHT));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->font().pixelSize(), 11);
  EXPECT_EQ(dialog.website_button()->text(), QStringLiteral("github.com/quaymark/quaymark-lite"));
  EXPECT_TRUE(dialog.website_button()->font().underline());
  EXPECT_EQ(dialog.close_button()->text(), QStringLiteral("Close"));
  EXPECT_EQ(dialog.close_button()->width(), 90);

  // Top to bottom: logo, version, notice, link, Close.
  const std::vector<QWidget*> column = {dialog.logo_label(), version, notice, dialog.website_button(),
                                        dialog.close_button()};
  for (std::size_t i = 1; i < column.size(); ++i) EXPECT_GT(column[i]->y(), column[i - 1]->y()) << i;
  for (QWidget* w : column) EXPECT_NEAR(w->geometry().center().x(), dialog.width() / 2, 2);
}

TEST(AboutDialog, WithoutTheLogoShowsTheNameInLargeBoldText) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  RecordingPrompts prompts;
  AboutDialog dialog(nullptr, prompts, empty.path());
  dialog.show();
  EXPECT_TRUE(dialog.logo_label()->pixmap().isNull());
  EXPECT_EQ(dialog.logo_label()->text(), QStringLiteral("QUAYMARK Lite"));
  EXPECT_TRUE(dialog.logo_label()->font().bold());
  EXPECT_EQ(dialog.logo_label()->font().pixelSize(), 28);
  EXPECT_NE(label_with_text(dialog, QStringLiteral("Version 2.1")), nullptr);
  EXPECT_EQ(dialog.website_button()->text(), QStringLiteral("github.com/quaymark/quaymark-lite"));
}

TEST(AboutDialog, AnUnreadableLogoCountsAsMissing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile bad(dir.filePath(QStringLiteral("QUAYMARK.png")));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a picture");
  bad.close();
  RecordingPrompts prompts;
  AboutDialog dialog(nullptr, prompts, dir.path());
  EXPECT_EQ(dialog.logo_label()->text(), QStringLiteral("QUAYMARK Lite"));
}

TEST(AboutDialog, TheLinkOpensTheSiteOnEveryClickAndTheDialogStays) {
  RecordingPrompts prompts;
  AboutDialog dialog(nullptr, prompts, kResources);
  dialog.show();
  for (int i = 0; i < 3; ++i) QTest::mouseClick(dialog.website_button(), Qt::LeftButton);
  ASSERT_EQ(prompts.opened.size(), 3U);
  for (const QUrl& url : prompts.opened)
    EXPECT_EQ(url, QUrl(QStringLiteral("https://github.com/quaymark/quaymark-lite")));
  EXPECT_TRUE(dialog.isVisible());
  QTest::mouseClick(dialog.close_button(), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(AboutDialog, ShowAboutOpensAnApplicationModalDialogThatDeletesItself) {
  RecordingPrompts prompts;
  QWidget window;
  window.show();
  show_about_dialog(&window, prompts, kResources);
  auto* const shown = window.findChild<AboutDialog*>();
  ASSERT_NE(shown, nullptr);
  const QPointer<AboutDialog> dialog(shown);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->windowModality(), Qt::ApplicationModal);
  QTest::mouseClick(shown->close_button(), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
}

TEST(Resources, QtReadsEverySizeOfTheIconAndTheLogo) {
  QImageReader icon(_resource_path(kResources, QStringLiteral("QUAYMARKICON.ico")));
  ASSERT_TRUE(icon.canRead()) << icon.errorString().toStdString();
  QSet<int> sizes;
  do {
    const QImage image = icon.read();
    ASSERT_FALSE(image.isNull()) << icon.errorString().toStdString();
    EXPECT_EQ(image.width(), image.height());
    EXPECT_TRUE(image.hasAlphaChannel());
    sizes.insert(image.width());
  } while (icon.jumpToNextImage());
  EXPECT_EQ(sizes, (QSet<int>{16, 24, 32, 48, 64, 128, 256}));

  const QImage logo(_resource_path(kResources, QStringLiteral("QUAYMARK.png")));
  ASSERT_FALSE(logo.isNull());
  EXPECT_GE(logo.width(), 80);
  EXPECT_EQ(logo.width(), logo.height());
}

}  // namespace
}  // namespace quaymark
