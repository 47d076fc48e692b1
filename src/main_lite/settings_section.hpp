// One output's section of the Settings dialog, its widgets made from the section the output
// describes (outputs/output_kind.hpp): the title, the note, the switch and the fields in their
// rows, and the values they hold as the output's form.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <QObject>

#include "outputs/output_kind.hpp"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quaymark {

class SettingsSectionWidgets : public QObject {
  Q_OBJECT

 public:
  // Adds the section to `column`, showing `form`; `first` for the section at the dialog's top.
  SettingsSectionWidgets(const SettingsSection& section, const SettingsForm& form, QVBoxLayout* column,
                         bool first, QObject* parent = nullptr);

  // The widget of field `key` ("enabled" is the switch; a forget field's is its button), or null.
  QWidget* widget(std::string_view key) const;
  // The text beside a forget field's button, or null.
  QLabel* kept_label(std::string_view key) const;
  // What the widgets hold now.
  SettingsForm form() const;

 private:
  void follow_choices();  // fields enabled only for one choice follow it
  void show_kept(const SettingsField& field);

  SettingsSection section_;
  SettingsForm kept_;  // the forget fields' values
  std::map<std::string, QWidget*, std::less<>> widgets_;
  std::map<std::string, QLabel*, std::less<>> kept_labels_;
};

}  // namespace quaymark
