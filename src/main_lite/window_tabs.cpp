#include "main_lite/window_tabs.hpp"

#include <QHBoxLayout>
#include <QPushButton>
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
  // In the row under the table, right after Export GPX.
  QPushButton* export_button = marks_panel_->export_button();
  export_button->setToolTip(QStringLiteral("Save the marks that have a position as a GPX file"));
  QWidget* row = export_button->parentWidget();
  resend_button_ = make_button(QStringLiteral("Send course again"), 0, nullptr, row);
  resend_button_->setToolTip(QStringLiteral("Send the course to Expedition again (Ctrl+R)"));
  resend_button_->setEnabled(false);
  if (auto* row_layout = qobject_cast<QHBoxLayout*>(row->layout())) {
    row_layout->insertWidget(row_layout->indexOf(export_button) + 1, resend_button_);
  }
  QWidget::setTabOrder(export_button, resend_button_);
  console_panel_ = new ConsolePanel(console_tab);
  new_layout<QVBoxLayout>(console_tab, {})->addWidget(console_panel_);
}

}  // namespace quaymark
