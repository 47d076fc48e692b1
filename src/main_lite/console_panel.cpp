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

#include "main_lite/layout_helpers.hpp"

namespace quaymark {

QColor console_tag_colour(ConsoleTag tag) {
  switch (tag) {
    case ConsoleTag::tx:
      return QColor(0x64, 0xb5, 0xf6);
    case ConsoleTag::rx:
      return QColor(0x81, 0xc7, 0x84);
    case ConsoleTag::ack:
      return QColor(0xff, 0xb7, 0x4d);
    case ConsoleTag::ts:
      break;
  }
  return QColor(0x9a, 0xa0, 0xa6);
}

QString console_time_stamp(qint64 msecs_since_epoch) {
  return QDateTime::fromMSecsSinceEpoch(msecs_since_epoch).time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

ConsolePanel::ConsolePanel(QWidget* parent) : QWidget(parent) {
  auto* grid = new_layout<QGridLayout>(this, {}, 0);

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("console"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setMaximumBlockCount(_console_max_lines);
  QFont mono(QStringLiteral("Courier New"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(11);
  text_->setFont(mono);
  auto* text_holder = new QWidget(this);
  new_layout<QHBoxLayout>(text_holder, {4, 4, 4, 0})->addWidget(text_);

  QHBoxLayout* row_layout = add_body_and_row(grid, text_holder, {4, 2, 4, 0}, 0);
  QWidget* row = row_layout->parentWidget();
  clear_button_ = make_button(QStringLiteral("Clear"), 80, nullptr, row);
  legend_ = new QLabel(QStringLiteral("Blue=TX  Green=RX  Amber=ACK"), row);
  legend_->setStyleSheet(QStringLiteral("color: #9aa0a6; font-size: 10px;"));
  legend_->setContentsMargins(12, 0, 12, 0);
  row_layout->addWidget(clear_button_);
  row_layout->addWidget(legend_);
  row_layout->addStretch(1);

  connect(clear_button_, &QPushButton::clicked, this, &ConsolePanel::clear);
}

void ConsolePanel::append_line(const QString& stamp, const QString& text, ConsoleTag tag) {
  QTextCharFormat stamp_format;
  stamp_format.setForeground(console_tag_colour(ConsoleTag::ts));
  QTextCharFormat text_format;
  text_format.setForeground(console_tag_colour(tag));

  QTextCursor cursor(text_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  // Each line is one block; the block limit then drops the oldest lines by itself.
  if (!text_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(QLatin1Char('[') + stamp + QStringLiteral("] "), stamp_format);
  cursor.insertText(text, text_format);
  cursor.endEditBlock();
  text_->verticalScrollBar()->setValue(text_->verticalScrollBar()->maximum());
}

void ConsolePanel::clear() {
  text_->clear();
}

}  // namespace quaymark
