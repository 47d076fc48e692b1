#include "main_lite/settings_dialog.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "main_lite/dialog_common.hpp"
#include "main_lite/resource_path.hpp"
#include "main_lite/settings_section.hpp"

namespace quaymark {

namespace {

constexpr int DIALOG_WIDTH = 420;
constexpr int DIALOG_HEIGHT = 690;  // fits a 1366×768 laptop screen with its task bar
constexpr int SIDE_MARGIN = 20;
constexpr int BUTTON_HEIGHT = 28;
constexpr int BUTTON_ROW_HEIGHT = 16 + BUTTON_HEIGHT + 16;

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, boost::json::object& config, UserPrompts& prompts,
                               QString resource_root, std::function<void()> on_saved)
    : SettingsDialog(parent, config, prompts, std::move(resource_root), std::move(on_saved), output_kinds()) {
}

SettingsDialog::SettingsDialog(QWidget* parent, boost::json::object& config, UserPrompts& prompts,
                               QString resource_root, std::function<void()> on_saved,
                               std::vector<std::unique_ptr<const OutputKind>> kinds)
    : QDialog(parent),
      config_(config),
      prompts_(prompts),
      on_saved_(std::move(on_saved)),
      kinds_(std::move(kinds)) {
  setWindowTitle(QStringLiteral("Settings"));
  setModal(true);
  setFixedSize(DIALOG_WIDTH, DIALOG_HEIGHT);
  set_window_icon_from(this, _resource_path(resource_root, QStringLiteral("QUAYMARKICON.ico")));

  // The sections scroll above the buttons once there are more than the screen's height holds; the
  // scroll bar then takes most of the right margin, so the fields keep their widths.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
  column->setSpacing(0);
  for (const auto& kind : kinds_) {
    sections_.push_back(
        new SettingsSectionWidgets(kind->section(), kind->form(config_), column, sections_.empty(), this));
  }
  column->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes from field to field, never to the area
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const bool scrolls = body->sizeHint().height() > DIALOG_HEIGHT - BUTTON_ROW_HEIGHT;
  scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int bar = scrolls ? scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll) : 0;
  if (scrolls) column->setContentsMargins(SIDE_MARGIN, 0, std::max(4, SIDE_MARGIN - bar), 0);
  // As wide as the area, whatever the fields would like: the dialog has a fixed size, and a field
  // too wide for it is squeezed, as without the area, never cut off at the right.
  body->setFixedWidth(DIALOG_WIDTH - bar);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);
  auto* bottom = new QVBoxLayout;
  bottom->setContentsMargins(SIDE_MARGIN, 0, SIDE_MARGIN, 0);
  build_buttons(bottom);
  outer->addLayout(bottom);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::build_buttons(QVBoxLayout* column) {
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, (BUTTON_ROW_HEIGHT - BUTTON_HEIGHT) / 2, 0,
                              (BUTTON_ROW_HEIGHT - BUTTON_HEIGHT) / 2);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_btn_ = new QPushButton(QStringLiteral("Cancel"));
  save_btn_ = new QPushButton(QStringLiteral("Save"));
  for (QPushButton* b : {cancel_btn_, save_btn_}) b->setFixedSize(90, BUTTON_HEIGHT);
  // Return saves from any entry or the check box; on a focused Cancel it cancels, as Space does.
  save_btn_->setDefault(true);
  cancel_btn_->setAutoDefault(true);
  save_btn_->setAutoDefault(true);
  const bool dark = app_appearance_is_dark();
  cancel_btn_->setObjectName(QStringLiteral("SettingsCancel"));
  cancel_btn_->setStyleSheet(
      QStringLiteral("QPushButton#SettingsCancel { background: transparent; color: %1; border: 1px solid %2;"
                     " border-radius: 6px; }"
                     " QPushButton#SettingsCancel:hover { background: %3; }"
                     " QPushButton#SettingsCancel:focus { border: 2px solid palette(highlight); }")
          .arg(QLatin1String(dark ? "#e5e5e5" : "#1a1a1a"), QLatin1String(dark ? "#949a9f" : "#3e454a"),
               QLatin1String(dark ? "#474747" : "#bfbfbf")));
  // The window's buttons have no border and Save is filled with the highlight colour, so its
  // focus frame takes the text colour.
  save_btn_->setObjectName(QStringLiteral("SettingsSave"));
  save_btn_->setStyleSheet(
      QStringLiteral("QPushButton#SettingsSave:focus { border: 2px solid palette(button-text); }"));
  buttons->addWidget(cancel_btn_);
  buttons->addWidget(save_btn_);
  column->addLayout(buttons);

  connect(save_btn_, &QPushButton::clicked, this, &SettingsDialog::on_save);
  connect(cancel_btn_, &QPushButton::clicked, this, &SettingsDialog::reject);
}

QWidget* SettingsDialog::field(std::string_view output, std::string_view key) const {
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    if (kinds_[i]->name() == output) return sections_[i]->widget(key);
  }
  return nullptr;
}

QLabel* SettingsDialog::kept_label(std::string_view output, std::string_view key) const {
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    if (kinds_[i]->name() == output) return sections_[i]->kept_label(key);
  }
  return nullptr;
}

void SettingsDialog::refuse(QWidget* field, const QString& title, const QString& text) {
  // The box names the field's text; afterwards the cursor waits in that field, all of it
  // selected, so the next keys typed replace it.
  prompts_.error(this, title, text);
  if (field == nullptr) return;
  field->setFocus(Qt::OtherFocusReason);
  if (auto* entry = qobject_cast<QLineEdit*>(field)) entry->selectAll();
}

void SettingsDialog::on_save() {
  // Every section is checked before anything is stored: a refusal leaves the settings as they were.
  std::vector<SettingsForm> forms;
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    forms.push_back(sections_[i]->form());
    if (const auto error = kinds_[i]->check(forms.back())) {
      refuse(sections_[i]->widget(error->field), QString::fromStdString(error->title),
             QString::fromStdString(error->text));
      return;
    }
  }
  for (std::size_t i = 0; i < kinds_.size(); ++i) kinds_[i]->store(forms[i], config_);
  if (on_saved_) on_saved_();
  accept();
}

}  // namespace quaymark
