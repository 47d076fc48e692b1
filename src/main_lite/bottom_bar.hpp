// The bar at the foot of the window: the state of each output while it has one to show (the
// Expedition link's always), whether Expedition answers, then the appearance switch, About,
// Settings and Close.
#pragma once

#include <cstddef>
#include <vector>

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace quaymark {

class ToggleSwitch;

class BottomBar : public QWidget {
  Q_OBJECT

 public:
  // `dark` is the appearance the switch shows at first.
  explicit BottomBar(bool dark, QWidget* parent = nullptr);

  // One more output's state, after those added before; its index for the calls below.
  std::size_t add_output_status();
  QLabel* output_status_label(std::size_t index) const { return output_statuses_.at(index); }
  QLabel* exp_indicator() const { return exp_indicator_; }
  ToggleSwitch* theme_switch() const { return theme_switch_; }
  QPushButton* about_button() const { return about_button_; }
  QPushButton* settings_button() const { return settings_button_; }
  QPushButton* close_button() const { return close_button_; }

  // The text and colour of an output's state (an empty text hides it: the output is off) and of
  // the Expedition indicator.
  void set_output_status(std::size_t index, const QString& text, const QString& colour);
  void set_exp_indicator(const QString& text, const QString& colour);

 Q_SIGNALS:
  void theme_switch_clicked();
  void about_requested();
  void settings_requested();
  void close_requested();

 private:
  QHBoxLayout* layout_ = nullptr;
  std::vector<QLabel*> output_statuses_;
  QLabel* exp_indicator_ = nullptr;
  ToggleSwitch* theme_switch_ = nullptr;
  QPushButton* about_button_ = nullptr;
  QPushButton* settings_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace quaymark
