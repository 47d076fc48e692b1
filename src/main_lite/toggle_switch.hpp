// A check box drawn as a sliding switch (track and knob), with its text beside it.
#pragma once

#include <QAbstractButton>

namespace quaymark {

class ToggleSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int TRACK_WIDTH = 36;
  static constexpr int TRACK_HEIGHT = 18;
  static constexpr int GAP = 6;
};

}  // namespace quaymark
