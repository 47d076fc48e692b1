// The race's offline tools, in the corner of the tab bar: save the loaded race document, record
// the live feed, replay a recording — and, while a replay runs, its clock and the button that
// stops it in place of Record and Replay.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quaymark {

class OfflineRow : public QWidget {
  Q_OBJECT

 public:
  explicit OfflineRow(QWidget* parent = nullptr);

  QPushButton* save_document_button() const { return save_document_; }
  QCheckBox* record_check() const { return record_; }
  QPushButton* replay_button() const { return replay_; }
  QLabel* replay_clock() const { return clock_; }
  QPushButton* stop_replay_button() const { return stop_replay_; }

  // Ticks or clears the check box without asking for a recording to start or end.
  void show_recording(bool on);
  // The replay's clock ("MM:SS / MM:SS"); an empty text hides it and the stop button.
  void show_replay_clock(const QString& text);

 Q_SIGNALS:
  void save_document_requested();
  void recording_toggled(bool on);
  void replay_requested();
  void stop_replay_requested();

 private:
  QPushButton* save_document_ = nullptr;
  QCheckBox* record_ = nullptr;
  QPushButton* replay_ = nullptr;
  QLabel* clock_ = nullptr;
  QPushButton* stop_replay_ = nullptr;
};

}  // namespace quaymark
