/*
 * Shows a labelled menu of classes and turns the user's pick into a signal carrying the shown
 * name. show_classes sorts the race's classes, fills the menu through set_entries and returns a
 * map from shown name to class id, with which a caller can turn the signal's name back into an id.
 * That map belongs to the entries of the same call, so it has to be replaced whenever the classes
 * are shown anew.
 */
#include "main_lite/class_live_controls.hpp"
#include "main_lite/plain_text.hpp"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>

namespace quaymark {

namespace {

// The style sheet's colours leave the menu without its arrow; this draws one.
class ClassMenu : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QComboBox::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xdc, 0xe4, 0xee), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The chevron is drawn over what the base class painted. In a menu 220 wide and 28 high it
    // runs from (204, 12) down to (208, 16) and up to (212, 12).
    const double cx = width() - 12.0;
    const double cy = height() / 2.0;
    const QPointF chevron[] = {{cx - 4.0, cy - 2.0}, {cx, cy + 2.0}, {cx + 4.0, cy - 2.0}};
    painter.drawPolyline(chevron, 3);
  }
};

}  // namespace

ClassRow::ClassRow(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  label_ = new_text_label(QStringLiteral("Class:"), this);
  label_->setFixedWidth(70);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  menu_ = new ClassMenu(this);
  menu_->setFixedWidth(220);
  menu_->addItem(QString());
  layout->addWidget(label_);
  layout->addWidget(menu_);
  layout->addStretch(1);
  // `activated` comes only from the user, never from set_entries.
  connect(menu_, &QComboBox::activated, this,
          [this](int index) { Q_EMIT class_chosen(menu_->itemText(index)); });
}

void ClassRow::set_entries(const QStringList& names, const QString& shown) {
  // Clearing and refilling moves the current index; the blocker keeps those changes from anyone
  // listening to the menu until this method returns.
  const QSignalBlocker block(menu_);
  menu_->clear();
  menu_->addItems(names);
  const int index = static_cast<int>(names.indexOf(shown));
  menu_->setCurrentIndex(index >= 0 ? index : 0);
}

std::map<QString, std::string> ClassRow::show_classes(
    std::vector<std::pair<std::string, std::string>> classes, const std::optional<std::string>& selected) {
  std::map<QString, std::string> id_by_name;
  // With a single class the map is empty too, so its id cannot be looked up here, and the hidden
  // menu keeps its earlier entries.
  if (classes.size() <= 1) {
    hide();
    return id_by_name;
  }
  // std::string compares bytes as unsigned, which for UTF-8 is code-point order.
  std::stable_sort(classes.begin(), classes.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  QStringList names;
  // An absent `selected`, or an id that is not among the classes, matches nothing, and the first
  // name in order is shown instead.
  std::optional<QString> shown;
  for (const auto& [id, name] : classes) {
    const QString text = QString::fromStdString(name);
    id_by_name[text] = id;  // of two equal names, the later one selects
    names << text;
    if (selected == id) shown = text;
  }
  set_entries(names, shown.value_or(names.front()));
  show();
  return id_by_name;
}

QString ClassRow::shown_text() const {
  return menu_->currentText();
}

QStringList ClassRow::entries() const {
  QStringList names;
  for (int i = 0; i < menu_->count(); ++i) names << menu_->itemText(i);
  return names;
}

}  // namespace quaymark
