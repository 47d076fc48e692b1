/*
 * Lays out a row of controls that pass the user's requests on as signals and do no saving,
 * recording or replaying themselves; the owner reports back through the two show functions, and
 * the clock's text alone decides whether the replay or the idle controls are seen.
 */
#include "main_lite/offline_row.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "main_lite/layout_helpers.hpp"
#include "main_lite/plain_text.hpp"

namespace quaymark {

OfflineRow::OfflineRow(QWidget* parent) : QWidget(parent) {
  auto* layout = new_layout<QHBoxLayout>(this, {0, 0, 0, 2}, 6);
  save_document_ = make_button(QStringLiteral("Save race document\u2026"), 0, "cornerButton", this);
  save_document_->setToolTip(QStringLiteral("Save the loaded race document to a file, to load it offline"));
  // Disabled until a load ends with a race present, when the window enables it.
  save_document_->setEnabled(false);
  record_ = new QCheckBox(QStringLiteral("Record feed"), this);
  record_->setObjectName(QStringLiteral("cornerCheck"));
  record_->setToolTip(QStringLiteral("Record the race document and the live feed to a file, to replay it"));
  replay_ = make_button(QStringLiteral("Replay\u2026"), 0, "cornerButton", this);
  replay_->setToolTip(QStringLiteral("Play a recorded race through the outputs as if it were live"));
  clock_ = new_text_label({}, this);
  stop_replay_ = make_button(QStringLiteral("Stop replay"), 0, "cornerButton", this);
  stop_replay_->setToolTip(QStringLiteral("Stop the replay; the race stays as it was"));
  layout->addWidget(save_document_);
  layout->addWidget(record_);
  layout->addWidget(replay_);
  layout->addWidget(clock_);
  layout->addWidget(stop_replay_);
  // Empty text gives the idle state; the call comes after the widgets it touches are made.
  show_replay_clock({});

  connect(save_document_, &QPushButton::clicked, this, &OfflineRow::save_document_requested);
  connect(record_, &QCheckBox::toggled, this, &OfflineRow::recording_toggled);
  connect(replay_, &QPushButton::clicked, this, &OfflineRow::replay_requested);
  connect(stop_replay_, &QPushButton::clicked, this, &OfflineRow::stop_replay_requested);
}

void OfflineRow::show_recording(bool on) {
  // setChecked emits toggled as a click does, so without the blocker this would go out as
  // recording_toggled; the block ends on return.
  const QSignalBlocker quiet(record_);
  record_->setChecked(on);
}

// With "01:05 / 40:00" the clock and Stop replay appear and the other two go; save_document_ is
// left alone.
void OfflineRow::show_replay_clock(const QString& text) {
  clock_->setText(text);
  clock_->setVisible(!text.isEmpty());
  stop_replay_->setVisible(!text.isEmpty());
  // While a replay runs, another one or a recording would fight it for the feed; the clock takes
  // their room.
  replay_->setEnabled(text.isEmpty());
  record_->setEnabled(text.isEmpty());
  replay_->setVisible(text.isEmpty());
  record_->setVisible(text.isEmpty());
}

}  // namespace quaymark
