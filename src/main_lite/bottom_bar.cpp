#include "main_lite/bottom_bar.hpp"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "main_lite/layout_helpers.hpp"
#include "main_lite/plain_text.hpp"
#include "main_lite/toggle_switch.hpp"

namespace quaymark {

namespace {

void show_small(QLabel* label, const QString& text, const QString& colour) {
  label->setText(text);
  // The bar is narrow: the label may be cut, its tooltip is not.
  label->setToolTip(plain_tooltip(text));
  label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(colour));
}

}  // namespace

BottomBar::BottomBar(bool dark, QWidget* parent) : QWidget(parent) {
  auto* layout = new_layout<QHBoxLayout>(this, {16, 0, 16, 8}, 0);
  layout_ = layout;
  exp_indicator_ = new_text_label({}, this);
  exp_indicator_->setFixedWidth(52);
  exp_indicator_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  theme_switch_ = new ToggleSwitch(dark ? QStringLiteral("Dark") : QStringLiteral("Light"), this);
  theme_switch_->setChecked(dark);
  QFont small = theme_switch_->font();
  small.setPixelSize(11);
  theme_switch_->setFont(small);
  about_button_ = make_button(QStringLiteral("About"), 70, "outlineButton", this);
  settings_button_ = make_button(QStringLiteral("Settings"), 80, "outlineButton", this);
  close_button_ = make_button(QStringLiteral("Close"), 70, "closeButton", this);
  theme_switch_->setToolTip(QStringLiteral("Switch between the dark and the light appearance"));
  about_button_->setToolTip(QStringLiteral("About QUAYMARK Lite (F1)"));
  settings_button_->setToolTip(QStringLiteral("The link to Expedition and other settings (Ctrl+,)"));
  close_button_->setToolTip(QStringLiteral("Save the link and quit (Ctrl+Q)"));
  layout->addWidget(exp_indicator_);
  layout->addSpacing(8);
  layout->addWidget(theme_switch_);
  layout->addSpacing(8);
  layout->addWidget(about_button_);
  layout->addSpacing(4);
  layout->addWidget(settings_button_);
  layout->addSpacing(4);
  layout->addWidget(close_button_);

  connect(theme_switch_, &ToggleSwitch::clicked, this, &BottomBar::theme_switch_clicked);
  connect(about_button_, &QPushButton::clicked, this, &BottomBar::about_requested);
  connect(settings_button_, &QPushButton::clicked, this, &BottomBar::settings_requested);
  connect(close_button_, &QPushButton::clicked, this, &BottomBar::close_requested);
}

std::size_t BottomBar::add_output_status() {
  // The state names the host from the settings and the system's own error texts.
  QLabel* label = new_text_label({}, this);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setMinimumWidth(1);
  label->hide();
  layout_->insertWidget(layout_->indexOf(exp_indicator_), label, 1);
  output_statuses_.push_back(label);
  return output_statuses_.size() - 1;
}

void BottomBar::set_output_status(std::size_t index, const QString& text, const QString& colour) {
  QLabel* label = output_statuses_.at(index);
  show_small(label, text, colour);
  label->setVisible(!text.isEmpty());
}

void BottomBar::set_exp_indicator(const QString& text, const QString& colour) {
  show_small(exp_indicator_, text, colour);
}

}  // namespace quaymark
