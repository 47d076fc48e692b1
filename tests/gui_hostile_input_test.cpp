// The window against hostile outside text and a flood of datagrams: markup in a race name, a
// reason phrase or a received line is shown as the text it is, message boxes show text, and a
// flood on the receive port leaves the console bounded and the UI thread answering.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/quiet_includes_end.hpp"

#include "main_lite/console_backlog.hpp"
#include "main_lite/console_panel.hpp"
#include "main_lite/quaymark_lite_app.hpp"
#include "main_lite/user_prompts.hpp"
#include "platform/threads.hpp"
#include "settings/settings_json.hpp"
#include "support/http_server.hpp"
#include "support/quiet_prompts.hpp"
#include "support/udp_listener.hpp"
#include "support/window_test_support.hpp"

namespace quaymark {
namespace {

namespace json = boost::json;
using test::TestHttpServer;
using test::UdpListener;

constexpr int WAIT_MS = 10000;
// Markup that Qt, shown as rich text, would act on: it would read the endless file for the
// image and grow the label without bound.
const std::string HOSTILE = R"(<img src="/dev/zero"><b>x</b>)";
const QString HOSTILE_TEXT = QString::fromStdString(HOSTILE);
// Markup that does no harm when a box takes it as rich text, so that such a box fails the test
// instead of reading without end.
const QString HARMLESS_MARKUP = QStringLiteral(R"(<img src="no-such-image.png"><b>x</b>)");

using test::read_fixture;

// A free UDP port on 127.0.0.1, taken and let go at once.
std::uint16_t free_udp_port() {
  UdpListener probe;
  return probe.port();
}

// Every label of `widget` and its children that would not show its text literally.
std::vector<QString> labels_not_plain(const QWidget& widget) {
  std::vector<QString> found;
  for (const QLabel* label : widget.findChildren<QLabel*>()) {
    if (label->textFormat() != Qt::PlainText) found.push_back(label->text());
  }
  return found;
}

class HostileInput : public test::WindowFixture<test::QuietPrompts> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    options_.timings.heartbeat = std::chrono::hours(1);  // no sent lines beside the received ones
  }

  // Sends to `expedition`, listens on `rx_port`.
  void set_link(const UdpListener& expedition, std::uint16_t rx_port) {
    write_settings(json::object{
        {"udp", json::object{{"enabled", true}, {"tx_port", expedition.port()}, {"rx_port", rx_port}}}});
  }

  QStringList console_lines() const {
    QStringList lines;
    const QTextDocument* doc = window_->console_panel()->text_box()->document();
    if (doc->isEmpty()) return lines;
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
  }

  TestHttpServer server_;
};

TEST_F(HostileInput, MarkupFromTheServerIsShownAsText) {
  struct Case {
    const char* what;
    std::string path;
    test::ScriptedResponse response;
  };
  json::value race = json::parse(read_fixture("race_historical.json"));
  race.as_object()["raceName"] = HOSTILE;
  const std::vector<Case> cases = {
      {"a race name", "/named.json", test::respond(200, json::serialize(race))},
      {"a reason phrase", "/refused.json", test::respond(503, "", HOSTILE)},
  };
  QuaymarkLiteApp& w = open_window();
  w.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.route(c.path, c.response);
    statuses_.clear();
    load(server_.url(c.path));
    // The load's messages are in; the one that names the outside text is shown as it came.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (const QString& s : statuses_)
            if (s.contains(HOSTILE_TEXT)) return true;
          return false;
        },
        WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !statuses_.empty() && statuses_.back() != QStringLiteral("Loading\u2026"); }, WAIT_MS));
    QString naming;
    for (const QString& s : statuses_)
      if (s.contains(HOSTILE_TEXT)) naming = s;
    w.forwarder().sync();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w.status_label()->text(), statuses_.back());
    EXPECT_EQ(w.status_label()->textFormat(), Qt::PlainText);
    // Shown as one line of text, not as an image and bold type.
    w.status_label()->setText(naming);
    EXPECT_EQ(w.status_label()->text(), naming);
    EXPECT_LT(w.status_label()->sizeHint().height(), 3 * w.status_label()->fontMetrics().height());
    EXPECT_EQ(labels_not_plain(w), std::vector<QString>{});
  }
}

TEST_F(HostileInput, ReceivedMarkupIsShownAsText) {
  UdpListener expedition;
  const std::uint16_t rx_port = free_udp_port();
  set_link(expedition, rx_port);
  QuaymarkLiteApp& w = open_window();
  w.show();
  expedition.send_to(rx_port, HOSTILE + "\r\n");
  // The heartbeat sent as the link opened may come before or after it.
  const QRegularExpression shown(QStringLiteral("^\\[[0-9:.]+\\] ") +
                                 QRegularExpression::escape(HOSTILE_TEXT) + QStringLiteral("$"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !console_lines().filter(shown).isEmpty(); }, WAIT_MS))
      << console_lines().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(labels_not_plain(w), std::vector<QString>{});
}

// What the program's own prompts show: each box finds the text that was given, as text.
TEST_F(HostileInput, MessageBoxesShowText) {
  using Show = void (QtUserPrompts::*)(QWidget*, const QString&, const QString&);
  struct Case {
    const char* what;
    Show show;
    QMessageBox::Icon icon;
  };
  const std::vector<Case> cases = {
      {"warning", &QtUserPrompts::warning, QMessageBox::Warning},
      {"information", &QtUserPrompts::information, QMessageBox::Information},
      {"error", &QtUserPrompts::error, QMessageBox::Critical},
  };
  QtUserPrompts prompts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool seen = false;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The box is modal; it is read and closed from inside its own loop.
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen = true;
        format = box->textFormat();
        text = box->text();
        icon = box->icon();
        box->accept();
      }
    });
    const QString shown = QStringLiteral("Failed to save GPX file:\n") + HARMLESS_MARKUP;
    (prompts.*c.show)(nullptr, QStringLiteral("QUAYMARK Lite"), shown);
    ASSERT_TRUE(seen);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(text, shown);
    EXPECT_EQ(icon, c.icon);
  }
}

// Between two flushes: one request for a flush, the newest lines kept, the received ones that
// gave way counted (sent ones the console would have scrolled away in the same batch).
TEST(ConsoleBacklogRules, KeepsTheNewestAndAsksOncePerBatch) {
  ConsoleBacklog backlog;
  const auto cap = static_cast<int>(ConsoleBacklog::CAPACITY);
  int asked = 0;
  for (int i = 0; i < 10; ++i)
    asked += backlog.add(ConsoleLine{i, QStringLiteral("sent %1").arg(i), ConsoleTag::tx}, false);
  for (int i = 0; i < cap + 25; ++i)
    asked += backlog.add(ConsoleLine{100 + i, QStringLiteral("rx %1").arg(i), ConsoleTag::rx}, true);
  EXPECT_EQ(asked, 1);
  ConsoleBacklog::Batch batch = backlog.take();
  ASSERT_EQ(batch.lines.size(), ConsoleBacklog::CAPACITY);
  EXPECT_EQ(batch.lines.front().text, QStringLiteral("rx 25"));
  EXPECT_EQ(batch.lines.back().text, QStringLiteral("rx %1").arg(cap + 24));
  EXPECT_EQ(batch.dropped_received, 25u);

  EXPECT_TRUE(backlog.add(ConsoleLine{1, QStringLiteral("next"), ConsoleTag::rx}, true))
      << "asks again after a take";
  EXPECT_FALSE(backlog.add(ConsoleLine{2, QStringLiteral("behind"), ConsoleTag::rx}, true));
  backlog.flush_not_posted();
  EXPECT_TRUE(backlog.add(ConsoleLine{3, QStringLiteral("again"), ConsoleTag::rx}, true))
      << "a request that could not be posted is asked anew";
  batch = backlog.take();
  EXPECT_EQ(batch.lines.size(), 3u);
  EXPECT_EQ(batch.dropped_received, 0u);
}

// Sends `count` datagrams from 127.0.0.1 to `port` as fast as it can, on a thread of its own.
class UdpFlood {
 public:
  UdpFlood(std::uint16_t port, long count) {
    thread_ = BackgroundThread::start("UdpFlood", [this, port, count] {
      boost::asio::io_context io;
      boost::asio::ip::udp::socket socket(io);
      socket.open(boost::asio::ip::udp::v4());
      socket.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
      const boost::asio::ip::udp::endpoint target(boost::asio::ip::make_address_v4("127.0.0.1"), port);
      for (long i = 0; i < count; ++i) {
        const std::string line = "$FLOOD," + std::to_string(i) + "\r\n";
        boost::system::error_code ec;
        socket.send_to(boost::asio::buffer(line), target, 0, ec);
      }
      done_ = true;
    });
  }
  ~UdpFlood() { thread_.wait_for(std::chrono::minutes(2)); }
  UdpFlood(const UdpFlood&) = delete;
  UdpFlood& operator=(const UdpFlood&) = delete;

  bool done() const { return done_; }
  // Waits without running the UI thread's events.
  bool wait() const { return thread_.wait_for(std::chrono::minutes(2)); }

 private:
  std::atomic<bool> done_{false};
  BackgroundThread thread_;
};

TEST_F(HostileInput, FloodOfReceivedLinesKeepsTheConsoleBoundedAndTheWindowAnswering) {
  struct Case {
    const char* what;
    bool ui_answers_during_flood;
  };
  const std::vector<Case> cases = {
      // Every line but the last 300 is dropped: the count must show.
      {"UI thread held during the flood", false},
      {"UI thread running during the flood", true},
  };
  static const QRegularExpression notice(
      QStringLiteral("^\\[[0-9:.]+\\] \u2026 (\\d+) received lines not shown \\(too many at once\\)\\.$"));
  constexpr long SENT = 200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdpListener expedition;
    const std::uint16_t rx_port = free_udp_port();
    set_link(expedition, rx_port);
    QuaymarkLiteApp& w = open_window();
    w.show();
    {
      UdpFlood flood(rx_port, SENT);
      if (c.ui_answers_during_flood) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return flood.done(); }, 120000));
      } else {
        ASSERT_TRUE(flood.wait());
      }
    }
    // The flood's drops are told once it is over.
    const auto notices = [&] {
      std::vector<long long> counts;
      for (const QString& line : console_lines()) {
        const auto match = notice.match(line);
        if (match.hasMatch()) counts.push_back(match.captured(1).toLongLong());
      }
      return counts;
    };
    const bool told = QTest::qWaitFor([&] { return !notices().empty(); }, WAIT_MS);
    if (!c.ui_answers_during_flood) {
      ASSERT_TRUE(told);
    }
    // Nothing more is on its way: a timer set now fires.
    bool fired = false;
    QTimer::singleShot(0, &w, [&] { fired = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, WAIT_MS));
    QTest::qWait(2 * ConsolePanel::FLOOD_QUIET_MS);

    const QStringList lines = console_lines();
    EXPECT_LE(lines.size(), ConsolePanel::_console_max_lines + 1);
    const std::vector<long long> counts = notices();
    ASSERT_LE(counts.size(), 1u) << "one notice per flood";
    if (!counts.empty()) {
      EXPECT_GT(counts.front(), 0);
      EXPECT_LT(counts.front(), SENT);
      EXPECT_TRUE(notice.match(lines.back()).hasMatch())
          << "told after the flood's lines: " << lines.back().toStdString();
    }
    // The heartbeat sent as the link opened may still be there, before the flood's lines.
    for (const QString& line : lines) {
      if (!notice.match(line).hasMatch() && !line.endsWith(QStringLiteral("] #S,HEARTBEAT*04"))) {
        EXPECT_TRUE(line.contains(QStringLiteral("] $FLOOD,"))) << line.toStdString();
      }
    }
    window_.reset();
  }
}

}  // namespace
}  // namespace quaymark
