#include "main_lite/window_tabs.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

#include "main_lite/console_panel.hpp"
#include "main_lite/layout_helpers.hpp"
#include "main_lite/marks_panel.hpp"

namespace quaymark {

WindowTabs::WindowTabs(QWidget* parent) : QWidget(parent) {
  auto* layout = new_layout<QVBoxLayout>(this, {12, 0, 12, 4});
  tabs_ = new QTabWidget(this);
  auto* marks_tab = new QWidget(tabs_);
  auto* console_tab = new QWidget(tabs_);
  tabs_->addTab(marks_tab, QStringLiteral("Marks"));
  tabs_->addTab(console_tab, QStringLiteral("Console"));
  tabs_->setCurrentIndex(0);
  layout->addWidget(tabs_);

  marks_panel_ = new MarksPanel(marks_tab);
  new_layout<QVBoxLayout>(marks_tab, {})->addWidget(marks_panel_);
  console_panel_ = new ConsolePanel(console_tab);
  new_layout<QVBoxLayout>(console_tab, {})->addWidget(console_panel_);
}

}  // namespace quaymark
