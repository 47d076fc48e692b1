// The sliding switch driven by the keyboard: it is reached by Tab, flips with Space and shows a
// frame while it has the focus.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "main_lite/toggle_switch.hpp"

namespace quaymark {
namespace {

// An entry and the switch after it in one window, the window active so that focus is real.
struct SwitchWindow {
  SwitchWindow() {
    auto* column = new QVBoxLayout(&window);
    column->addWidget(entry);
    column->addWidget(toggle);
    QPalette colours = window.palette();
    // A colour nothing else in the picture has, so that any pixel of it belongs to the frame.
    colours.setColor(QPalette::Highlight, QColor(0xff, 0x00, 0xff));
    colours.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    window.setPalette(colours);
    window.show();
    window.activateWindow();
  }

  int highlight_pixels() {
    const QImage picture = toggle->grab().toImage();
    const QRgb highlight = toggle->palette().color(QPalette::Highlight).rgb();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) count += picture.pixel(x, y) == highlight ? 1 : 0;
    return count;
  }

  QWidget window;
  QLineEdit* entry = new QLineEdit;
  ToggleSwitch* toggle = new ToggleSwitch(QStringLiteral("Dark"));
};

TEST(ToggleSwitch, TabReachesItAndSpaceFlipsIt) {
  SwitchWindow w;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  EXPECT_EQ(w.toggle->focusPolicy(), Qt::StrongFocus);
  w.entry->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.entry, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), w.toggle);

  QSignalSpy clicked(w.toggle, &ToggleSwitch::clicked);
  QTest::keyClick(w.toggle, Qt::Key_Space);
  EXPECT_TRUE(w.toggle->isChecked());
  QTest::keyClick(w.toggle, Qt::Key_Space);
  EXPECT_FALSE(w.toggle->isChecked());
  EXPECT_EQ(clicked.count(), 2) << "the window hears each flip, as from a click";
}

TEST(ToggleSwitch, ShowsAHighlightFrameOnlyWhileFocused) {
  SwitchWindow w;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  // Switched off, the track is not in the highlight colour: only the frame can be.
  ASSERT_FALSE(w.toggle->isChecked());
  w.entry->setFocus(Qt::TabFocusReason);
  const QSize unfocused_size = w.toggle->size();
  EXPECT_EQ(w.highlight_pixels(), 0);

  QTest::keyClick(w.entry, Qt::Key_Tab);
  ASSERT_TRUE(w.toggle->hasFocus());
  const int framed = w.highlight_pixels();
  // A 2 px frame around the 36 x 18 track holds well over one track length of pixels.
  EXPECT_GT(framed, 2 * 36);
  EXPECT_EQ(w.toggle->size(), unfocused_size) << "focus moves nothing";

  QTest::keyClick(w.toggle, Qt::Key_Backtab);
  ASSERT_TRUE(w.entry->hasFocus());
  EXPECT_EQ(w.highlight_pixels(), 0);
}

}  // namespace
}  // namespace quaymark
