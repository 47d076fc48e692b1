// The Settings dialog: the Expedition link's on/off switch, host and UDP ports.
#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>
#include <boost/json.hpp>

#include "main_lite/user_prompts.hpp"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quaymark {

// A UDP port typed by the user: a whole decimal number from 1 to 65535 after trimming, with
// leading zeros and one leading "+" allowed. Nothing for any other text.
std::optional<int> parse_udp_port(const QString& trimmed_text);

// Why `trimmed_text` cannot name the computer Expedition runs on, or nothing when it can: an IPv4
// or IPv6 address, or a name that could resolve (letters, digits and hyphens in parts of 1 to 63
// characters joined by dots, at most 253 in all, one trailing dot allowed). Only ASCII names: the
// link resolves names as typed, so a name in other letters is written in its "xn--" form. A name
// whose last part is all digits is taken as a mistyped IPv4 address. Nothing is looked up.
std::optional<QString> host_problem(const QString& trimmed_text);

// Edits the `udp` member of `config` in place. On Save the values are checked, stored, and
// `on_saved` runs (the window writes the file and applies the link) before the dialog accepts.
// Cancel or closing the window leave `config` as it was.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(QWidget* parent, boost::json::object& config, UserPrompts& prompts, QString resource_root,
                 std::function<void()> on_saved);

  QCheckBox* enabled_check() const { return _enabled_check; }
  QLineEdit* host_entry() const { return _host_entry; }
  QLineEdit* tx_entry() const { return _tx_entry; }
  QLineEdit* rx_entry() const { return _rx_entry; }
  QPushButton* save_button() const { return _save_btn; }
  QPushButton* cancel_button() const { return _cancel_btn; }

 private:
  void _build_ui();
  void _load_values();
  void _on_save();

  boost::json::object& _config;
  UserPrompts& _prompts;
  std::function<void()> _on_saved;
  QCheckBox* _enabled_check = nullptr;
  QLineEdit* _host_entry = nullptr;
  QLineEdit* _tx_entry = nullptr;
  QLineEdit* _rx_entry = nullptr;
  QPushButton* _save_btn = nullptr;
  QPushButton* _cancel_btn = nullptr;
};

}  // namespace quaymark
