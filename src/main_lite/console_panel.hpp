// The Console tab: every sentence sent to Expedition and every line received, time-stamped and
// coloured, newest at the bottom, at most 300 lines.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace quaymark {

enum class ConsoleTag { tx, rx, ack, ts };

QColor console_tag_colour(ConsoleTag tag);

// The local time of day of an instant (milliseconds since the epoch) as "HH:MM:SS.mmm".
QString console_time_stamp(qint64 msecs_since_epoch);

class ConsolePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int _console_max_lines = 300;

  explicit ConsolePanel(QWidget* parent = nullptr);

  // Appends "[<stamp>] <text>" as one line: the stamp in the ts colour, the text in `tag`'s.
  void append_line(const QString& stamp, const QString& text, ConsoleTag tag);
  void clear();

  QPlainTextEdit* text_box() const { return text_; }
  QPushButton* clear_button() const { return clear_button_; }
  QLabel* legend() const { return legend_; }

 private:
  QPlainTextEdit* text_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QLabel* legend_ = nullptr;
};

}  // namespace quaymark
