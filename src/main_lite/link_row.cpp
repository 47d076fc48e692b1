/*
 * Builds the link block on a four-column grid and passes its clicks on as signals, without acting
 * on them itself. Whoever listens does the work and reports a load's start and end through
 * set_loading, which swaps the two buttons that share one grid cell. Two free functions make the
 * logo and status labels, which the caller has to place.
 */
#include "main_lite/link_row.hpp"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "main_lite/class_live_controls.hpp"
#include "main_lite/layout_helpers.hpp"
#include "main_lite/plain_text.hpp"

namespace quaymark {

LinkRow::LinkRow(const QString& events_list_url, QWidget* parent) : QWidget(parent) {
  auto* grid = new_layout<QGridLayout>(this, {16, 16, 16, 4});
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(0);
  // Only the entry's column stretches, so extra window width goes to the link and not to the
  // buttons.
  grid->setColumnStretch(1, 1);
  auto* url_label = new_text_label(QStringLiteral("Race URL:"), this);
  url_label->setFixedWidth(70);
  url_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  url_entry_ = new QLineEdit(this);
  url_entry_->setPlaceholderText(QStringLiteral("Paste TracTrac viewer or race-JSON URL here\u2026"));
  load_button_ = make_button(QStringLiteral("Load"), 70, nullptr, this);
  load_button_->setToolTip(QStringLiteral("Load the race of this link (Return)"));
  cancel_button_ = make_button(QStringLiteral("Cancel"), 70, nullptr, this);
  cancel_button_->setToolTip(QStringLiteral("Stop this load; the race loaded before stays (Esc)"));
  cancel_button_->hide();
  paste_button_ = make_button(QStringLiteral("Paste"), 70, nullptr, this);
  paste_button_->setToolTip(QStringLiteral("Put the link from the clipboard in the field"));
  grid->addWidget(url_label, 0, 0);
  grid->addWidget(url_entry_, 0, 1);
  grid->addWidget(load_button_, 0, 2);
  // Same cell as Load: hiding one and showing the other leaves the rest of the row where it is.
  grid->addWidget(cancel_button_, 0, 2);
  grid->addWidget(paste_button_, 0, 3);

  auto* hint = new QWidget(this);
  auto* hint_layout = new_layout<QHBoxLayout>(hint, {0, 2, 0, 0}, 0);
  hint_label_ = new_text_label(QStringLiteral("Find races at: "), hint);
  auto* hint_label = hint_label_;
  events_link_button_ = make_button(events_list_url, 0, "linkButton", hint);
  QFont underlined = events_link_button_->font();
  underlined.setUnderline(true);
  events_link_button_->setFont(underlined);
  events_link_button_->setFixedHeight(20);
  events_link_button_->setCursor(Qt::PointingHandCursor);
  events_link_button_->setToolTip(QStringLiteral("Open the list of races in the browser"));
  hint_layout->addWidget(hint_label);
  hint_layout->addWidget(events_link_button_);
  // The stretch keeps the words and the link together at the left.
  hint_layout->addStretch(1);
  grid->addWidget(hint, 1, 0, 1, 4, Qt::AlignLeft);

  class_row_ = new ClassRow(this);
  class_row_->setContentsMargins(0, 6, 0, 0);
  grid->addWidget(class_row_, 2, 0, 1, 4, Qt::AlignLeft);
  // Hidden from the start and not shown again by this class; whoever fills the row has to show it
  // through class_row().
  class_row_->hide();

  // Signals are connected straight to signals, so Return and a click on Load reach listeners as
  // the same request.
  connect(url_entry_, &QLineEdit::returnPressed, this, &LinkRow::load_requested);
  connect(load_button_, &QPushButton::clicked, this, &LinkRow::load_requested);
  connect(cancel_button_, &QPushButton::clicked, this, &LinkRow::cancel_requested);
  connect(paste_button_, &QPushButton::clicked, this, &LinkRow::paste_requested);
  connect(events_link_button_, &QPushButton::clicked, this, &LinkRow::events_link_requested);
}

void LinkRow::set_loading(bool loading) {
  // The disabled Load keeps telling that a load is under way; Return in the entry still asks.
  load_button_->setEnabled(!loading);
  load_button_->setVisible(!loading);
  cancel_button_->setEnabled(loading);
  cancel_button_->setVisible(loading);
}

QLabel* make_logo_label(const QString& path, QWidget* parent) {
  // A null picture covers a missing file as well as an unreadable one, so callers must be ready
  // for no label at all.
  const QPixmap logo(path);
  if (logo.isNull()) return nullptr;
  auto* label = new_text_label({}, parent);
  // The longer side becomes 80 and the other follows: a picture of 400 by 200 is shown at 80 by
  // 40.
  label->setPixmap(logo.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  label->setContentsMargins(0, 8, 16, 0);
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  return label;
}

QLabel* make_status_label(QWidget* parent) {
  // Messages come from servers and the network; they are shown as they are, never as markup.
  auto* label = new_text_label(QStringLiteral("No race loaded."), parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setContentsMargins(16, 4, 16, 4);
  label->setMinimumWidth(1);  // long messages must not widen the window
  return label;
}

}  // namespace quaymark
