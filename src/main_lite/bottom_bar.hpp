// The bar at the foot of the window: the state of the Expedition link and whether Expedition
// answers, the NMEA and Signal K outputs' states while they are on, then the appearance switch, About,
// Settings and Close.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace quaymark {

class ToggleSwitch;

class BottomBar : public QWidget {
  Q_OBJECT

 public:
  // `dark` is the appearance the switch shows at first.
  explicit BottomBar(bool dark, QWidget* parent = nullptr);

  QLabel* udp_status_label() const { return udp_status_; }
  QLabel* exp_indicator() const { return exp_indicator_; }
  QLabel* nmea_status_label() const { return nmea_status_; }
  QLabel* signalk_status_label() const { return signalk_status_; }
  ToggleSwitch* theme_switch() const { return theme_switch_; }
  QPushButton* about_button() const { return about_button_; }
  QPushButton* settings_button() const { return settings_button_; }
  QPushButton* close_button() const { return close_button_; }

  // The text and colour of the link's state and of the Expedition indicator.
  void set_udp_status(const QString& text, const QString& colour);
  void set_exp_indicator(const QString& text, const QString& colour);
  // The NMEA output's state; an empty text hides it (the output is off).
  void set_nmea_status(const QString& text, const QString& colour);
  // The Signal K output's state; an empty text hides it.
  void set_signalk_status(const QString& text, const QString& colour);

 Q_SIGNALS:
  void theme_switch_clicked();
  void about_requested();
  void settings_requested();
  void close_requested();

 private:
  QLabel* udp_status_ = nullptr;
  QLabel* exp_indicator_ = nullptr;
  QLabel* nmea_status_ = nullptr;
  QLabel* signalk_status_ = nullptr;
  ToggleSwitch* theme_switch_ = nullptr;
  QPushButton* about_button_ = nullptr;
  QPushButton* settings_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace quaymark
