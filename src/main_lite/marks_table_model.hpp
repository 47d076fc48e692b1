// The marks table's model: one row per mark of the race, with texts that change only when the
// window refreshes them (rebuild, in-place position update, age tick). The Course column gives
// each mark of the selected class's course its place in the course (1, 2, 3…).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

namespace quaymark {

class MarkMoves;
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
    QString moved;   // "moved 152 m" for a minute after a move, else empty
  };

  // What a highlighted row adds to its Mark cell ("moved 152 m"), and in which colour, for the
  // view to draw.
  static constexpr int MovedRole = Qt::UserRole + 1;
  static constexpr int MovedColourRole = Qt::UserRole + 2;

  explicit MarksTableModel(QObject* parent = nullptr);

  // Recreates every row from marks_list(); ages show the dash until the next tick.
  void rebuild(const RaceStore& race);
  // Sets Lat, Lon and Course of every row, or rebuilds when the race's marks differ from the rows (in
  // number or order). Returns true when it had to rebuild.
  bool update_positions(const RaceStore& race);
  // Refreshes the Last Upd column against `now` (seconds since the epoch).
  void tick_ages(const RaceStore& race, double now);

  // Rows of marks that moved within the last minute are highlighted with `background` and say
  // how far they moved, as the map shows them.
  void set_moves(const MarkMoves* moves);
  void set_moved_colours(const QColor& background, const QColor& text);
  // Takes up the moves as they stand at `now`: rows that start or stop being highlighted, or
  // whose distance changed, are redrawn.
  void show_moves(double now);
  // The row of the mark, or -1.
  int row_of(const std::string& uuid) const;

  const std::vector<Row>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<Row> rows_;
  const MarkMoves* moves_ = nullptr;
  QColor moved_background_;
  QColor moved_text_;
};

}  // namespace quaymark
