// The Settings dialog: the Expedition link's on/off switch, host and UDP ports, the NMEA 0183
// output's switch, transport, destination and sentence options, and the Signal K output's switch
// and server.
#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>
#include <boost/json.hpp>

#include "main_lite/user_prompts.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;
class QVBoxLayout;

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

// Edits the `udp`, `outputs.nmea` and `outputs.signalk` members of `config` in place. On Save the values are
// checked, stored, and `on_saved` runs (the window writes the file and applies the link) before the dialog
// accepts. Cancel or closing the window leave `config` as it was.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(QWidget* parent, boost::json::object& config, UserPrompts& prompts, QString resource_root,
                 std::function<void()> on_saved);

  QCheckBox* enabled_check() const { return _enabled_check; }
  QLineEdit* host_entry() const { return _host_entry; }
  QLineEdit* tx_entry() const { return _tx_entry; }
  QLineEdit* rx_entry() const { return _rx_entry; }
  QCheckBox* nmea_enabled_check() const { return _nmea_enabled_check; }
  QComboBox* nmea_transport_combo() const { return _nmea_transport; }  // "UDP", "TCP server"
  QLineEdit* nmea_host_entry() const { return _nmea_host_entry; }
  QLineEdit* nmea_port_entry() const { return _nmea_port_entry; }
  QCheckBox* nmea_broadcast_check() const { return _nmea_broadcast_check; }
  QLineEdit* nmea_talker_entry() const { return _nmea_talker_entry; }
  QLineEdit* nmea_name_length_entry() const { return _nmea_name_length_entry; }
  QLineEdit* nmea_decimals_entry() const { return _nmea_decimals_entry; }
  QCheckBox* signalk_enabled_check() const { return _signalk_enabled_check; }
  QLineEdit* signalk_server_entry() const { return _signalk_server_entry; }
  QLabel* signalk_access_label() const { return _signalk_access_label; }
  QPushButton* signalk_forget_button() const { return _signalk_forget_btn; }
  QPushButton* save_button() const { return _save_btn; }
  QPushButton* cancel_button() const { return _cancel_btn; }

 private:
  void _build_ui();
  void _load_values();
  void _build_nmea_section(QVBoxLayout* column);
  void _load_nmea_values();
  void _follow_nmea_transport();  // host and broadcast are for UDP only
  // The NMEA entries checked, as the members to store; nothing after refusing one.
  std::optional<boost::json::object> _check_nmea();
  void _store_nmea(const boost::json::object& values);
  void _build_signalk_section(QVBoxLayout* column);
  void _load_signalk_values();
  void _show_signalk_access();
  // The Signal K entries checked; false after refusing one.
  bool _check_signalk();
  void _store_signalk();
  void _refuse(QLineEdit* entry, const QString& title, const QString& text);
  void _on_save();

  boost::json::object& _config;
  UserPrompts& _prompts;
  std::function<void()> _on_saved;
  QCheckBox* _enabled_check = nullptr;
  QLineEdit* _host_entry = nullptr;
  QLineEdit* _tx_entry = nullptr;
  QLineEdit* _rx_entry = nullptr;
  QCheckBox* _nmea_enabled_check = nullptr;
  QComboBox* _nmea_transport = nullptr;
  QLineEdit* _nmea_host_entry = nullptr;
  QLineEdit* _nmea_port_entry = nullptr;
  QCheckBox* _nmea_broadcast_check = nullptr;
  QLineEdit* _nmea_talker_entry = nullptr;
  QLineEdit* _nmea_name_length_entry = nullptr;
  QLineEdit* _nmea_decimals_entry = nullptr;
  QCheckBox* _signalk_enabled_check = nullptr;
  QLineEdit* _signalk_server_entry = nullptr;
  QLabel* _signalk_access_label = nullptr;
  QPushButton* _signalk_forget_btn = nullptr;
  bool _signalk_forget = false;  // Forget was pressed: the token goes on Save
  QPushButton* _save_btn = nullptr;
  QPushButton* _cancel_btn = nullptr;
};

}  // namespace quaymark
