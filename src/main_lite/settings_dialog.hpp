// The Settings dialog: one section per output of the list (outputs/output_kind.hpp), each made
// from the fields the output describes, then Cancel and Save.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <QDialog>
#include <QString>
#include <boost/json.hpp>

#include "main_lite/user_prompts.hpp"
#include "outputs/output_kind.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quaymark {

class SettingsSectionWidgets;

// Edits each output's member of `config` in place. On Save every section's values are checked in
// the list's order (the first refused is named in a box, and the cursor waits in its field), then
// stored, and `on_saved` runs (the window writes the file and applies the outputs) before the
// dialog accepts. Cancel or closing the window leave `config` as it was.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(QWidget* parent, boost::json::object& config, UserPrompts& prompts, QString resource_root,
                 std::function<void()> on_saved);
  // The same for the outputs of `kinds` instead of those of the list.
  SettingsDialog(QWidget* parent, boost::json::object& config, UserPrompts& prompts, QString resource_root,
                 std::function<void()> on_saved, std::vector<std::unique_ptr<const OutputKind>> kinds);
  ~SettingsDialog() override;

  // The widget of field `key` of the output `output` names ("udp", "nmea"…), or null; "enabled"
  // is the output's switch.
  QWidget* field(std::string_view output, std::string_view key) const;
  template <typename Widget>
  Widget* field_as(std::string_view output, std::string_view key) const {
    return qobject_cast<Widget*>(field(output, key));
  }
  // The text beside a forget field's button, or null.
  QLabel* kept_label(std::string_view output, std::string_view key) const;
  QPushButton* save_button() const { return save_btn_; }
  QPushButton* cancel_button() const { return cancel_btn_; }

 private:
  void build_buttons(QVBoxLayout* column);
  void refuse(QWidget* field, const QString& title, const QString& text);
  void on_save();

  boost::json::object& config_;
  UserPrompts& prompts_;
  std::function<void()> on_saved_;
  std::vector<std::unique_ptr<const OutputKind>> kinds_;
  std::vector<SettingsSectionWidgets*> sections_;  // children of the dialog, one per output
  QPushButton* save_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
};

}  // namespace quaymark
