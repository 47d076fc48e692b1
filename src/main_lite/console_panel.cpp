/*
 * Shows time-stamped, coloured lines in a read-only text box that keeps the newest ones. Single
 * lines and batches both end in add_line, which writes at the caller's cursor inside one edit
 * block; the view then scrolls to the end. Counts of dropped lines take another path: they add up
 * while a timer keeps being restarted, and when it runs out a single notice line is appended.
 */
#include "main_lite/console_panel.hpp"

#include <QDateTime>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

#include "main_lite/layout_helpers.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/theme.hpp"

namespace quaymark {

QColor console_tag_colour(ConsoleTag tag, bool dark) {
  switch (tag) {
    case ConsoleTag::tx:
      return tone_colour(TextTone::console_tx, dark);
    case ConsoleTag::rx:
      return tone_colour(TextTone::console_rx, dark);
    case ConsoleTag::ack:
      return tone_colour(TextTone::console_ack, dark);
    // There is no default case, so a compiler can warn about a tag left out here; ts takes the
    // return below the switch.
    case ConsoleTag::ts:
      break;
  }
  return tone_colour(TextTone::console_stamp, dark);
}

QString console_time_stamp(qint64 msecs_since_epoch) {
  return QDateTime::fromMSecsSinceEpoch(msecs_since_epoch).time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString dropped_lines_notice(std::uint64_t count) {
  return QStringLiteral("\u2026 %1 received lines not shown (too many at once).").arg(count);
}

ConsolePanel::ConsolePanel(QWidget* parent) : QWidget(parent) {
  auto* grid = new_layout<QGridLayout>(this, {}, 0);

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("console"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Setting a block limit also turns off the document's undo history.
  text_->setMaximumBlockCount(_console_max_lines);
  QFont mono(QStringLiteral("Courier New"));
  // The hint makes Qt look for another fixed-width font where Courier New is not installed.
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(11);
  text_->setFont(mono);
  auto* text_holder = new QWidget(this);
  new_layout<QHBoxLayout>(text_holder, {4, 4, 4, 0})->addWidget(text_);

  QHBoxLayout* row_layout = add_body_and_row(grid, text_holder, {4, 2, 4, 0}, 0);
  QWidget* row = row_layout->parentWidget();
  clear_button_ = make_button(QStringLiteral("Clear"), 80, nullptr, row);
  clear_button_->setToolTip(QStringLiteral("Empty the console"));
  legend_ = new_text_label(QStringLiteral("Blue=TX  Green=RX  Amber=ACK"), row);
  // Must come after the legend is created, because set_dark styles it at once.
  set_dark(true);
  legend_->setContentsMargins(12, 0, 12, 0);
  row_layout->addWidget(clear_button_);
  row_layout->addWidget(legend_);
  row_layout->addStretch(1);

  flood_quiet_ = new QTimer(this);
  // Single shot, so a flood ends in one notice; each start() while it runs begins the wait afresh.
  flood_quiet_->setSingleShot(true);
  connect(flood_quiet_, &QTimer::timeout, this, &ConsolePanel::tell_dropped);

  connect(clear_button_, &QPushButton::clicked, this, &ConsolePanel::clear);
}

void ConsolePanel::set_dark(bool dark) {
  dark_ = dark;
  legend_->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(tone_name(TextTone::muted, dark)));
}

// `cursor` must stand at the end of the document. An empty document already holds one empty block,
// so the first line goes into that block instead of leaving a blank line above it.
void ConsolePanel::add_line(QTextCursor& cursor, const QString& stamp, const QString& text, ConsoleTag tag) {
  QTextCharFormat stamp_format;
  stamp_format.setForeground(console_tag_colour(ConsoleTag::ts, dark_));
  QTextCharFormat text_format;
  text_format.setForeground(console_tag_colour(tag, dark_));
  // Each line is one block; the block limit then drops the oldest lines by itself.
  if (!text_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(QLatin1Char('[') + stamp + QStringLiteral("] "), stamp_format);
  cursor.insertText(text, text_format);
}

void ConsolePanel::scroll_to_end() {
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

void ConsolePanel::append_line(const QString& stamp, const QString& text, ConsoleTag tag) {
  QTextCursor cursor(text_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  add_line(cursor, stamp, text, tag);
  cursor.endEditBlock();
  scroll_to_end();
}

void ConsolePanel::append_lines(const std::vector<ConsoleLine>& lines) {
  if (lines.empty()) return;
  QTextCursor cursor(text_->document());
  cursor.movePosition(QTextCursor::End);
  // One edit block around the whole batch lets the document update its layout once instead of once
  // per line.
  cursor.beginEditBlock();
  for (const ConsoleLine& line : lines)
    add_line(cursor, console_time_stamp(line.stamp_ms), line.text, line.tag);
  cursor.endEditBlock();
  scroll_to_end();
}

void ConsolePanel::count_dropped_received(std::uint64_t count) {
  // A batch without drops returns before the timer is touched, so it does not prolong the wait.
  if (count == 0) return;
  flood_dropped_ += count;
  // Drops of 40 at 0 ms and 25 at 200 ms move the deadline from 250 to 450 ms, when one notice
  // reports 65.
  flood_quiet_->start(FLOOD_QUIET_MS);
}

void ConsolePanel::tell_dropped() {
  if (flood_dropped_ == 0) return;
  append_line(console_time_stamp(QDateTime::currentMSecsSinceEpoch()), dropped_lines_notice(flood_dropped_),
              ConsoleTag::ts);
  // Reset only after the notice has used the total, so the next flood counts from zero.
  flood_dropped_ = 0;
}

void ConsolePanel::clear() {
  // The drop count and its timer are left alone, so a pending notice can still appear in the
  // emptied box.
  text_->clear();
}

}  // namespace quaymark
