#include "main_lite/marks_table_model.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include <QFont>

#include "forwarding/race_store.hpp"
#include "main_lite/map_moves.hpp"
#include "main_lite/plain_text.hpp"

namespace quaymark {

namespace {
const QString EM_DASH = QString(QChar(0x2014));

// Each course mark's place, counted from 1 in course order; a mark the course passes twice keeps
// its first place.
std::map<std::string, int> course_places(const RaceStore& race) {
  std::map<std::string, int> places;
  int place = 0;
  for (const auto& mark : race.course_marks()) {
    ++place;
    if (mark) places.emplace(mark->uuid, place);
  }
  return places;
}

QString course_text(const std::map<std::string, int>& places, const std::string& uuid) {
  const auto found = places.find(uuid);
  return found == places.end() ? QString() : QString::number(found->second);
}

}  // namespace

QString format_coordinate(std::optional<double> value) {
  if (!value) return EM_DASH;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, *value, std::chars_format::fixed, 6);
  if (res.ec != std::errc{}) return EM_DASH;
  return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

QString format_age(std::optional<double> last_update, double now) {
  if (!last_update) return EM_DASH;
  const double seconds = std::trunc(now - *last_update);
  if (!std::isfinite(seconds)) return EM_DASH;
  return QString::number(static_cast<long long>(seconds)) + QLatin1Char('s');
}

MarksTableModel::MarksTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void MarksTableModel::rebuild(const RaceStore& race) {
  const auto latest = race.positions();  // one moment for the whole step
  const auto marks = race.marks_list();
  const auto places = course_places(race);
  std::vector<Row> rows;
  rows.reserve(marks.size());
  for (const auto& mark : marks) {
    const MarkPosition pos = RaceStore::position_in(*latest, *mark);
    rows.push_back(Row{mark->uuid, QString::fromStdString(mark->display_name), format_coordinate(pos.lat),
                       format_coordinate(pos.lon),
                       mark->is_static ? QStringLiteral("static") : QStringLiteral("live"), EM_DASH,
                       course_text(places, mark->uuid), QString()});
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

bool MarksTableModel::update_positions(const RaceStore& race) {
  const auto latest = race.positions();  // one moment for the whole step
  const auto marks = race.marks_list();
  bool same = marks.size() == rows_.size();
  for (std::size_t i = 0; same && i < marks.size(); ++i) same = marks[i]->uuid == rows_[i].uuid;
  if (!same) {
    rebuild(race);
    return true;
  }
  if (rows_.empty()) return false;
  const auto table = race.marks();
  // A class switch or a course change keeps the marks but moves them in or out of the course.
  const auto places = course_places(race);
  bool course_moved = false;
  for (auto& row : rows_) {
    QString course = course_text(places, row.uuid);
    if (course != row.course) {
      row.course = std::move(course);
      course_moved = true;
    }
    const auto* mark = table ? table->find(row.uuid) : nullptr;
    if (mark == nullptr || !*mark) continue;
    const MarkPosition pos = RaceStore::position_in(*latest, **mark);
    row.lat = format_coordinate(pos.lat);
    row.lon = format_coordinate(pos.lon);
  }
  const int last = static_cast<int>(rows_.size()) - 1;
  Q_EMIT dataChanged(index(0, LatColumn), index(last, LonColumn), {Qt::DisplayRole});
  if (course_moved) Q_EMIT dataChanged(index(0, CourseColumn), index(last, CourseColumn), {Qt::DisplayRole});
  return false;
}

void MarksTableModel::tick_ages(const RaceStore& race, double now) {
  const auto latest = race.positions();  // one moment for the whole step
  if (rows_.empty()) return;
  const auto table = race.marks();
  for (auto& row : rows_) {
    const auto* mark = table ? table->find(row.uuid) : nullptr;
    row.age = (mark != nullptr && *mark)
                  ? format_age(RaceStore::position_in(*latest, **mark).last_update, now)
                  : EM_DASH;
  }
  Q_EMIT dataChanged(index(0, AgeColumn), index(static_cast<int>(rows_.size()) - 1, AgeColumn),
                     {Qt::DisplayRole});
}

void MarksTableModel::set_moves(const MarkMoves* moves) {
  moves_ = moves;
}

void MarksTableModel::set_moved_colours(const QColor& background, const QColor& text) {
  moved_background_ = background;
  moved_text_ = text;
  if (rows_.empty()) return;
  Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1),
                     {Qt::BackgroundRole, MovedColourRole});
}

void MarksTableModel::show_moves(double now) {
  if (moves_ == nullptr) return;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    QString moved = QString::fromStdString(moves_->moved_text(row.uuid, now));
    if (moved == row.moved) continue;
    row.moved = std::move(moved);
    const int at = static_cast<int>(i);
    Q_EMIT dataChanged(index(at, 0), index(at, ColumnCount - 1),
                       {Qt::BackgroundRole, Qt::ToolTipRole, MovedRole});
  }
}

int MarksTableModel::row_of(const std::string& uuid) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].uuid == uuid) return static_cast<int>(i);
  }
  return -1;
}

int MarksTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MarksTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant MarksTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  // A long name is cut at the column's edge; its tooltip shows all of it, as text.
  if (role == Qt::ToolTipRole && index.column() == MarkColumn)
    return plain_tooltip(row.moved.isEmpty() ? row.name : row.name + QLatin1Char('\n') + row.moved);
  if (role == Qt::ToolTipRole && !row.moved.isEmpty()) return plain_tooltip(row.moved);
  if (role == Qt::BackgroundRole && !row.moved.isEmpty() && moved_background_.isValid())
    return moved_background_;
  if (role == MovedRole && index.column() == MarkColumn) return row.moved;
  if (role == MovedColourRole && !row.moved.isEmpty() && moved_text_.isValid()) return moved_text_;
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case MarkColumn:
      return row.name;
    case LatColumn:
      return row.lat;
    case LonColumn:
      return row.lon;
    case TypeColumn:
      return row.type;
    case AgeColumn:
      return row.age;
    case CourseColumn:
      return row.course;
    default:
      return {};
  }
}

QVariant MarksTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::DisplayRole) {
    static const char* const headers[ColumnCount] = {"Mark", "Lat", "Lon", "Type", "Last Upd", "Course"};
    return QString::fromLatin1(headers[section]);
  }
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  if (role == Qt::FontRole) {
    QFont bold;
    bold.setBold(true);
    return bold;
  }
  return {};
}

Qt::ItemFlags MarksTableModel::flags(const QModelIndex& index) const {
  // Selectable, so that rows can be picked and copied; never editable.
  return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

}  // namespace quaymark
