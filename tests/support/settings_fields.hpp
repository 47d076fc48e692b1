// The Settings dialog's fields by the output and member they edit, named as the tests read them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "main_lite/settings_dialog.hpp"

namespace quaymark::test {

inline QCheckBox* enabled_check(const SettingsDialog& d) {
  return d.field_as<QCheckBox>("udp", "enabled");
}
inline QLineEdit* host_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("udp", "host");
}
inline QLineEdit* tx_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("udp", "tx_port");
}
inline QLineEdit* rx_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("udp", "rx_port");
}
inline QCheckBox* nmea_enabled_check(const SettingsDialog& d) {
  return d.field_as<QCheckBox>("nmea", "enabled");
}
inline QComboBox* nmea_transport_combo(const SettingsDialog& d) {  // "UDP", "TCP server"
  return d.field_as<QComboBox>("nmea", "transport");
}
inline QLineEdit* nmea_host_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("nmea", "host");
}
inline QLineEdit* nmea_port_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("nmea", "port");
}
inline QCheckBox* nmea_broadcast_check(const SettingsDialog& d) {
  return d.field_as<QCheckBox>("nmea", "broadcast");
}
inline QLineEdit* nmea_talker_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("nmea", "talker");
}
inline QLineEdit* nmea_name_length_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("nmea", "name_length");
}
inline QLineEdit* nmea_decimals_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("nmea", "decimals");
}
inline QCheckBox* signalk_enabled_check(const SettingsDialog& d) {
  return d.field_as<QCheckBox>("signalk", "enabled");
}
inline QLineEdit* signalk_server_entry(const SettingsDialog& d) {
  return d.field_as<QLineEdit>("signalk", "server");
}
inline QCheckBox* signalk_activate_check(const SettingsDialog& d) {
  return d.field_as<QCheckBox>("signalk", "activate_route");
}
inline QLabel* signalk_access_label(const SettingsDialog& d) {
  return d.kept_label("signalk", "token");
}
inline QPushButton* signalk_forget_button(const SettingsDialog& d) {
  return d.field_as<QPushButton>("signalk", "token");
}

}  // namespace quaymark::test
