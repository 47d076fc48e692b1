// A check box drawn as a sliding switch (track and knob), with its text beside it.
#pragma once

#include <QAbstractButton>

namespace quaymark {

// Takes focus by Tab and by click, toggles with Space, and shows a frame in the highlight colour
// around its track while it has the keyboard focus.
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
  static constexpr int FOCUS_FRAME = 2;
  // Room around the track for the focus frame and a clear line between them, kept when the frame
  // is not shown so that focus moves nothing.
  static constexpr int FRAME_ROOM = 4;
};

}  // namespace quaymark
