#include "main_lite/gpx_export.hpp"

#include <filesystem>
#include <string>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "main_lite/file_names.hpp"
#include "main_lite/user_prompts.hpp"
#include "platform/file_rewrite.hpp"
#include "platform/files.hpp"
#include "version.hpp"

namespace quaymark {

QString suggested_gpx_file_name(const QString& race_name) {
  return race_file_name(race_name, QStringLiteral("gpx"), QStringLiteral("marks"));
}

QString export_marks_gpx(QWidget* parent, const std::vector<GpxWaypoint>& marks, UserPrompts& prompts,
                         const GpxExportPlace& place) {
  const QString title = QString::fromUtf8(APP_TITLE);
  if (marks.empty()) {
    prompts.warning(parent, title, QStringLiteral("No marks with positions to export."));
    return {};
  }
  const QString file_name = suggested_gpx_file_name(place.race_name);
  const QString suggested = place.folder.isEmpty() ? file_name : QDir(place.folder).filePath(file_name);
  const QString path = prompts.save_file_name_at(parent, QStringLiteral("Export marks as GPX"),
                                                 QStringLiteral("GPX files (*.gpx);;All files (*.*)"),
                                                 QStringLiteral("gpx"), suggested);
  if (path.isEmpty()) return {};

  const std::string document = build_gpx_document(marks, native_line_end());
  // A failed export never leaves a half-written file where an older good one was.
  const std::filesystem::path native = std::filesystem::path(path.toStdU16String());
  const WholeReplace replaced = replace_whole(native, document, false);
  std::string reason = replaced.reason;
  bool ok = replaced.written;
  if (!replaced.opened) {
    // No file can be made beside it (a writable file in a locked folder): an existing file is
    // rewritten in place, keeping the old content should the new one not fit. When it cannot be
    // opened either, the reason stays the one of the file that could not be made.
    std::error_code ignored;
    SystemFile target = SystemFile::open(native, SystemFile::Access::read_write, ignored);
    if (target.is_open()) {
      const InPlaceWrite rewritten = rewrite_in_place(target, native, document);
      ok = rewritten.written;
      reason = rewritten.reason;
      if (!rewritten.restored)
        reason += " (the old file could not be put back: " + rewritten.restore_reason + ")";
    }
  }
  if (!ok) {
    prompts.error(parent, title,
                  QStringLiteral("Failed to save GPX file:\n") + QString::fromStdString(reason));
    return {};
  }
  prompts.information(parent, title,
                      QStringLiteral("Exported %1 mark(s) to:\n%2").arg(QString::number(marks.size()), path));
  return QFileInfo(path).absolutePath();
}

}  // namespace quaymark
