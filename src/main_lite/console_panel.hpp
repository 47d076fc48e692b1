// The Console tab: every sentence sent to Expedition and every line received, time-stamped and
// coloured, newest at the bottom, at most 300 lines.
#pragma once

#include <cstdint>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QLabel;
class QTextCursor;
class QTimer;

namespace quaymark {

enum class ConsoleTag { tx, rx, ack, ts };

QColor console_tag_colour(ConsoleTag tag, bool dark = true);

// The local time of day of an instant (milliseconds since the epoch) as "HH:MM:SS.mmm".
QString console_time_stamp(qint64 msecs_since_epoch);

// One console line as a sender gives it: the instant it was sent or received, and its text.
struct ConsoleLine {
  qint64 stamp_ms = 0;
  QString text;
  ConsoleTag tag = ConsoleTag::tx;
};

// What the console says once a flood of received lines is over and some were never shown.
QString dropped_lines_notice(std::uint64_t count);

class ConsolePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int _console_max_lines = 300;
  // A flood counts as over once no batch has dropped received lines for this long.
  static constexpr int FLOOD_QUIET_MS = 250;

  explicit ConsolePanel(QWidget* parent = nullptr);

  // Appends "[<stamp>] <text>" as one line: the stamp in the ts colour, the text in `tag`'s.
  void append_line(const QString& stamp, const QString& text, ConsoleTag tag);
  // Appends a batch of lines, oldest first, in one edit.
  void append_lines(const std::vector<ConsoleLine>& lines);
  // `count` received lines were dropped before they could be shown. The drops of one flood add
  // up and are told in one line once the flood is over.
  void count_dropped_received(std::uint64_t count);
  void clear();
  // Lines written from now on, and the legend, in the colours of this appearance.
  void set_dark(bool dark);

  QPlainTextEdit* text_box() const { return text_; }
  QPushButton* clear_button() const { return clear_button_; }
  QLabel* legend() const { return legend_; }

 private:
  QPlainTextEdit* text_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QLabel* legend_ = nullptr;
  bool dark_ = true;
  QTimer* flood_quiet_ = nullptr;
  std::uint64_t flood_dropped_ = 0;

  void add_line(QTextCursor& cursor, const QString& stamp, const QString& text, ConsoleTag tag);
  void scroll_to_end();
  void tell_dropped();
};

}  // namespace quaymark
