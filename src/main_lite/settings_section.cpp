#include "main_lite/settings_section.hpp"

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "main_lite/dialog_common.hpp"
#include "main_lite/plain_text.hpp"

namespace quaymark {

namespace {

constexpr int LABEL_WIDTH = 90;
constexpr int WIDGET_HEIGHT = 28;
constexpr int GRID_COLUMNS = 4;  // label, field, what goes beside it, the rest of the row

QString text_of(const std::string& text) {
  return QString::fromStdString(text);
}

QLabel* make_label(const QString& text, int pixel_size, bool bold, const char* colour) {
  auto* label = new_text_label(text);
  label->setFont(dialog_font(pixel_size, bold));
  if (colour != nullptr) label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

// The dark palette's base is almost the window's colour, which hides the box; an entry's colour
// sets it off as in the light appearance. Fusion marks a focused check box with a frame of the
// window's own grey, unseen in the dark appearance; a frame of the highlight colour shows it in
// both. The frame is always there, clear when the box has no focus, so that focus moves nothing.
QCheckBox* make_check_box(const QString& text) {
  auto* box = new QCheckBox(text);
  if (app_appearance_is_dark()) {
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QColor(0x34, 0x36, 0x38));
    box->setPalette(palette);
  }
  const QString name = QStringLiteral("SettingsCheck%1").arg(reinterpret_cast<quintptr>(box), 0, 16);
  box->setObjectName(name);
  box->setStyleSheet(
      QStringLiteral("QCheckBox#%1 { border: 2px solid transparent; border-radius: 4px; padding: 1px; }"
                     " QCheckBox#%1:focus { border-color: palette(highlight); }")
          .arg(name));
  return box;
}

QLabel* row_label(const std::string& text) {
  auto* label = new_text_label(text_of(text));
  label->setFixedWidth(LABEL_WIDTH);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QWidget* make_field(const SettingsField& field, const SettingsForm& form) {
  const auto value = form.find(field.key);
  const std::string shown = value != form.end() ? value->second : std::string();
  switch (field.kind) {
    case SettingsField::Kind::check: {
      QCheckBox* box = make_check_box(text_of(field.label));
      box->setChecked(shown == "true");
      return box;
    }
    case SettingsField::Kind::choice: {
      auto* combo = new QComboBox;
      for (const SettingsChoice& choice : field.choices) combo->addItem(text_of(choice.text));
      combo->setFixedHeight(WIDGET_HEIGHT);
      for (std::size_t i = 0; i < field.choices.size(); ++i) {
        if (field.choices[i].key == shown) combo->setCurrentIndex(static_cast<int>(i));
      }
      return combo;
    }
    case SettingsField::Kind::entry: {
      auto* entry = new QLineEdit;
      entry->setFixedHeight(WIDGET_HEIGHT);
      if (field.width > 0) entry->setFixedWidth(field.width);
      if (field.max_length > 0) entry->setMaxLength(field.max_length);
      if (!field.placeholder.empty()) entry->setPlaceholderText(text_of(field.placeholder));
      entry->setText(text_of(shown));
      return entry;
    }
    case SettingsField::Kind::note: {
      QLabel* note = make_label(text_of(field.label), 10, false, dialog_note_colour());
      note->setWordWrap(true);
      note->setFixedWidth(field.width);
      // A wrapped label in a grid is not given the height of its lines unless it asks for it.
      note->setMinimumHeight(note->heightForWidth(field.width));
      return note;
    }
    case SettingsField::Kind::forget: {
      auto* button = new QPushButton(text_of(field.label));
      button->setFixedSize(field.width, WIDGET_HEIGHT);
      button->setAutoDefault(false);
      button->setToolTip(text_of(field.tooltip));
      return button;
    }
  }
  return nullptr;
}

}  // namespace

SettingsSectionWidgets::SettingsSectionWidgets(const SettingsSection& section, const SettingsForm& form,
                                               QVBoxLayout* column, bool first, QObject* parent)
    : QObject(parent), section_(section) {
  column->addSpacing(first ? 20 : 14);
  column->addWidget(make_label(text_of(section.title), 13, true, nullptr));
  column->addSpacing(4);
  column->addWidget(make_label(text_of(section.note), 11, false, dialog_note_colour()));
  column->addSpacing(8);
  QWidget* enable = make_field(section.enable, form);
  widgets_[section.enable.key] = enable;
  column->addWidget(enable, 0, Qt::AlignLeft);
  column->addSpacing(first ? 10 : 6);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 4, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(GRID_COLUMNS - 1, 1);
  int row = -1;
  QHBoxLayout* inline_row = nullptr;
  std::vector<QHBoxLayout*> below;  // rows under the grid
  const auto& fields = section.fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const SettingsField& field = fields[i];
    QWidget* widget = make_field(field, form);
    widgets_[field.key] = widget;
    if (field.place != SettingsField::Place::inline_row) inline_row = nullptr;
    const bool beside_next = i + 1 < fields.size() && fields[i + 1].place == SettingsField::Place::beside;
    if (field.place == SettingsField::Place::beside) {
      grid->addWidget(widget, row, 2, 1, GRID_COLUMNS - 2, Qt::AlignLeft);
    } else if (field.place == SettingsField::Place::inline_row) {
      if (inline_row == nullptr) {
        inline_row = new QHBoxLayout;
        inline_row->setSpacing(8);
        inline_row->addStretch(1);
        grid->addLayout(inline_row, ++row, 0, 1, GRID_COLUMNS);
      }
      // Before the closing stretch: each a label, its field and a little room.
      const int at = inline_row->count() - 1;
      inline_row->insertWidget(at, new_text_label(text_of(field.label)));
      inline_row->insertWidget(at + 1, widget);
      inline_row->insertSpacing(at + 2, 6);
    } else if (field.kind == SettingsField::Kind::note) {
      grid->addWidget(widget, ++row, 0, 1, 2, Qt::AlignLeft);
    } else if (field.kind == SettingsField::Kind::check) {
      // A check box on a row of its own carries its own text: no label beside it.
      grid->addWidget(widget, ++row, 0, 1, GRID_COLUMNS, Qt::AlignLeft);
    } else if (field.kind == SettingsField::Kind::forget) {
      // What is kept and the button that drops it share a row below the fields.
      auto* kept = new QHBoxLayout;
      below.push_back(kept);
      kept->setSpacing(8);
      QLabel* text = make_label(QString(), 10, false, dialog_note_colour());
      text->setWordWrap(true);
      text->setMinimumWidth(1);
      kept->addWidget(text, 1);
      kept->addWidget(widget, 0, Qt::AlignTop);
      kept_labels_[field.key] = text;
      const auto value = form.find(field.key);
      kept_[field.key] = value != form.end() ? value->second : std::string();
      show_kept(field);
      connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, this, [this, field] {
        kept_[field.key] = "forgotten";
        show_kept(field);
      });
    } else {
      grid->addWidget(row_label(field.label), ++row, 0);
      // A field of its own width stays at the left; one without takes the rest of the row.
      const bool own_width = field.width > 0 || field.kind != SettingsField::Kind::entry;
      if (own_width) {
        const int span = beside_next ? 1 : field.kind == SettingsField::Kind::choice ? 2 : GRID_COLUMNS - 1;
        grid->addWidget(widget, row, 1, 1, span, Qt::AlignLeft);
      } else {
        grid->addWidget(widget, row, 1, 1, GRID_COLUMNS - 1);
      }
    }
    if (field.kind == SettingsField::Kind::choice) {
      connect(static_cast<QComboBox*>(widget), &QComboBox::currentIndexChanged, this,
              [this] { follow_choices(); });
    }
  }
  column->addLayout(grid);
  if (first) column->addSpacing(4);
  for (QHBoxLayout* kept : below) {
    column->addSpacing(6);
    column->addLayout(kept);
  }
  follow_choices();
}

QWidget* SettingsSectionWidgets::widget(std::string_view key) const {
  const auto found = widgets_.find(key);
  return found != widgets_.end() ? found->second : nullptr;
}

QLabel* SettingsSectionWidgets::kept_label(std::string_view key) const {
  const auto found = kept_labels_.find(key);
  return found != kept_labels_.end() ? found->second : nullptr;
}

SettingsForm SettingsSectionWidgets::form() const {
  SettingsForm form = kept_;
  const auto read = [&](const SettingsField& field) {
    QWidget* widget = this->widget(field.key);
    switch (field.kind) {
      case SettingsField::Kind::check:
        form[field.key] = static_cast<QCheckBox*>(widget)->isChecked() ? "true" : "false";
        return;
      case SettingsField::Kind::choice: {
        const int index = static_cast<QComboBox*>(widget)->currentIndex();
        if (index >= 0 && static_cast<std::size_t>(index) < field.choices.size())
          form[field.key] = field.choices[static_cast<std::size_t>(index)].key;
        return;
      }
      case SettingsField::Kind::entry:
        form[field.key] = static_cast<QLineEdit*>(widget)->text().trimmed().toStdString();
        return;
      case SettingsField::Kind::note:
      case SettingsField::Kind::forget:
        return;
    }
  };
  read(section_.enable);
  for (const SettingsField& field : section_.fields) read(field);
  return form;
}

void SettingsSectionWidgets::follow_choices() {
  const SettingsForm now = form();
  for (const SettingsField& field : section_.fields) {
    if (field.enabled_by.empty()) continue;
    const auto chosen = now.find(field.enabled_by);
    widget(field.key)->setEnabled(chosen != now.end() && chosen->second == field.enabled_value);
  }
}

void SettingsSectionWidgets::show_kept(const SettingsField& field) {
  // Whether something is kept, never what.
  const bool kept = kept_[field.key] == "kept";
  kept_labels_[field.key]->setText(text_of(kept ? field.kept_text : field.none_text));
  widget(field.key)->setEnabled(kept);
}

}  // namespace quaymark
