#include "main_lite/gpx_export.hpp"

#include <cerrno>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "main_lite/file_names.hpp"
#include "main_lite/file_rewrite.hpp"
#include "main_lite/user_prompts.hpp"
#include "version.hpp"

namespace quaymark {

namespace {

// The system's own description of the error `code` (errno), as the system words it.
QString system_reason(int code) {
  return QString::fromLocal8Bit(std::error_code(code, std::generic_category()).message().c_str());
}

}  // namespace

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
  const WholeReplace replaced = replace_whole(path, document, false);
  QString reason = replaced.reason;
  bool ok = replaced.written;
  if (!replaced.opened) {
    // No file can be made beside it (a writable file in a locked folder): an existing file is
    // rewritten in place, keeping the old content should the new one not fit.
    QFile target(path);
    errno = 0;
    if (target.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
      const InPlaceWrite rewritten = rewrite_in_place(target, document);
      ok = rewritten.written;
      reason = rewritten.reason;
      if (!rewritten.restored) {
        reason += QStringLiteral(" (the old file could not be put back: %1)").arg(rewritten.restore_reason);
      }
    } else if (replaced.open_errno == 0 && errno != 0) {
      // QSaveFile refused on its own checks (the path is a folder, say) without asking the
      // system; opening the path itself gets the system's word for it.
      reason = system_reason(errno);
    } else if (replaced.open_errno == 0 && target.error() != QFileDevice::NoError) {
      // Windows sets no errno: Qt gives the system's own text for its error.
      reason = target.errorString();
    }
  }
  if (!ok) {
    prompts.error(parent, title, QStringLiteral("Failed to save GPX file:\n") + reason);
    return {};
  }
  prompts.information(parent, title,
                      QStringLiteral("Exported %1 mark(s) to:\n%2").arg(QString::number(marks.size()), path));
  return QFileInfo(path).absolutePath();
}

}  // namespace quaymark
