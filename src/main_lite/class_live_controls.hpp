// The class row of the link block: "Class:" and the menu of the race's classes, shown only for
// races with more than one class.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;

namespace quaymark {

class ClassRow : public QWidget {
  Q_OBJECT

 public:
  explicit ClassRow(QWidget* parent = nullptr);

  // Replaces the entries and shows `shown` without reporting a choice.
  void set_entries(const QStringList& names, const QString& shown);
  // Shows the race's classes, given as (id, name), by name in code-point order with `selected`
  // shown; a race with one class or none hides the row. Gives the class id of each shown name.
  std::map<QString, std::string> show_classes(std::vector<std::pair<std::string, std::string>> classes,
                                              const std::optional<std::string>& selected);
  QString shown_text() const;
  QStringList entries() const;
  QComboBox* menu() const { return menu_; }

 Q_SIGNALS:
  // The user chose an entry; carries its text.
  void class_chosen(const QString& name);

 private:
  QLabel* label_ = nullptr;
  QComboBox* menu_ = nullptr;
};

}  // namespace quaymark
