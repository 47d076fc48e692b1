// The marks table's model: one row per mark of the race, with texts that change only when the
// window refreshes them (rebuild, in-place position update, age tick). The Course column gives
// each mark of the selected class's course its place in the course (1, 2, 3…).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

namespace quaymark {

class RaceStore;

// Six decimals, C locale, or the em dash when unset.
QString format_coordinate(std::optional<double> value);
// Whole seconds since `last_update` cut toward zero followed by "s", or the em dash when unset.
QString format_age(std::optional<double> last_update, double now);

class MarksTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { MarkColumn = 0, LatColumn, LonColumn, TypeColumn, AgeColumn, CourseColumn, ColumnCount };
  static constexpr std::array<int, ColumnCount> COLUMN_WIDTHS = {180, 120, 120, 60, 68, 60};

  struct Row {
    std::string uuid;
    QString name;
    QString lat;
    QString lon;
    QString type;
    QString age;
    QString course;  // the place in the course, empty for a mark off the course
  };

  explicit MarksTableModel(QObject* parent = nullptr);

  // Recreates every row from marks_list(); ages show the dash until the next tick.
  void rebuild(const RaceStore& race);
  // Sets Lat, Lon and Course of every row, or rebuilds when the race's marks differ from the rows (in
  // number or order). Returns true when it had to rebuild.
  bool update_positions(const RaceStore& race);
  // Refreshes the Last Upd column against `now` (seconds since the epoch).
  void tick_ages(const RaceStore& race, double now);

  const std::vector<Row>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<Row> rows_;
};

}  // namespace quaymark
