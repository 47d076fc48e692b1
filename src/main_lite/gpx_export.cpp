#include "main_lite/gpx_export.hpp"

#include <QSaveFile>
#include <QString>

#include "main_lite/user_prompts.hpp"
#include "version.hpp"

namespace quaymark {

void export_marks_gpx(QWidget* parent, const std::vector<GpxWaypoint>& marks, UserPrompts& prompts) {
  const QString title = QString::fromUtf8(APP_TITLE);
  if (marks.empty()) {
    prompts.warning(parent, title, QStringLiteral("No marks with positions to export."));
    return;
  }
  const QString path =
      prompts.save_file_name(parent, QStringLiteral("Export marks as GPX"),
                             QStringLiteral("GPX files (*.gpx);;All files (*.*)"), QStringLiteral("gpx"));
  if (path.isEmpty()) return;

  const std::string document = build_gpx_document(marks, native_line_end());
  // QSaveFile writes beside the target and replaces it on commit, so a failed export never
  // leaves a half-written file where an older good one was. Where no file can be made beside it
  // (a writable file in a locked folder) it writes the file in place, as a plain write would.
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  const bool ok = file.open(QIODevice::WriteOnly) &&
                  file.write(document.data(), static_cast<qint64>(document.size())) ==
                      static_cast<qint64>(document.size()) &&
                  file.commit();
  if (!ok) {
    const QString reason = file.errorString();
    file.cancelWriting();
    prompts.error(parent, title, QStringLiteral("Failed to save GPX file:\n") + reason);
    return;
  }
  prompts.information(parent, title,
                      QStringLiteral("Exported %1 mark(s) to:\n%2").arg(QString::number(marks.size()), path));
}

}  // namespace quaymark
