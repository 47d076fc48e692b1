#include "main_lite/gpx_export.hpp"

#include <cerrno>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>
#include <QString>

#include "main_lite/user_prompts.hpp"
#include "version.hpp"

namespace quaymark {

namespace {

// The system's own description of the error `code` (errno), as the system words it.
QString system_reason(int code) {
  return QString::fromLocal8Bit(std::error_code(code, std::generic_category()).message().c_str());
}

// Why the call on `file` that just failed did so: the system's description of the errno it left,
// taken right after the call; Qt's own wording only when the system gave no reason.
QString failure_reason(int saved_errno, const QFileDevice& file) {
  return saved_errno != 0 ? system_reason(saved_errno) : file.errorString();
}

// Writes all of `bytes` at the current position. A write the system cuts short is retried with
// the rest, so the call that fails carries the system's reason in errno.
bool write_all(QFileDevice& file, const char* bytes, qint64 size, QString* reason) {
  qint64 done = 0;
  while (done < size) {
    errno = 0;
    const qint64 n = file.write(bytes + done, size - done);
    if (n <= 0) {
      *reason = failure_reason(errno, file);
      return false;
    }
    done += n;
  }
  return true;
}

// Rewrites the open `file` with `document`. The old bytes stay in memory until the new ones are
// all down, so a write the disk cannot take puts the old file back as it was instead of leaving a cut one.
bool write_in_place(QFile& file, const std::string& document, QString* reason) {
  errno = 0;
  const QByteArray old = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    *reason = failure_reason(errno, file);
    return false;
  }
  const qint64 size = static_cast<qint64>(document.size());
  const qint64 growth = size - old.size();
  const qint64 available = QStorageInfo(file.fileName()).bytesAvailable();
  if (growth > 0 && available >= 0 && available < growth) {
    *reason = system_reason(ENOSPC);
    return false;
  }
  errno = 0;
  if (file.seek(0) && write_all(file, document.data(), size, reason) && file.resize(size)) return true;
  if (reason->isEmpty()) *reason = failure_reason(errno, file);
  file.unsetError();
  QString restore_reason;
  errno = 0;
  if (!file.seek(0) || !write_all(file, old.constData(), old.size(), &restore_reason) ||
      !file.resize(old.size())) {
    if (restore_reason.isEmpty()) restore_reason = failure_reason(errno, file);
    *reason += QStringLiteral(" (the old file could not be put back: %1)").arg(restore_reason);
  }
  return false;
}

}  // namespace

QString suggested_gpx_file_name(const QString& race_name) {
  constexpr qsizetype longest = 80;
  QString name;
  for (const QChar c : race_name.trimmed()) {
    const bool refused = c.category() == QChar::Other_Control || QStringLiteral("/\\:*?\"<>|").contains(c);
    name += refused ? QChar(u'_') : c;
  }
  if (name.size() > longest) name.truncate(longest);
  while (!name.isEmpty() && (name.endsWith(u'.') || name.endsWith(u' '))) name.chop(1);
  // A name of dots alone would name the folder itself.
  if (name.isEmpty() || name == QStringLiteral("..")) return QStringLiteral("marks.gpx");
  return name + QStringLiteral(".gpx");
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
  // QSaveFile writes beside the target and replaces it on commit, so a failed export never
  // leaves a half-written file where an older good one was. Unbuffered, a disk that fills shows
  // in the write itself; a buffer would lose a short write and commit a cut file.
  QSaveFile file(path);
  QString reason;
  bool ok = false;
  errno = 0;
  if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    ok = write_all(file, document.data(), static_cast<qint64>(document.size()), &reason);
    if (ok) {
      errno = 0;
      ok = file.commit();
      if (!ok) reason = failure_reason(errno, file);
    }
    if (!ok) file.cancelWriting();
  } else {
    // No file can be made beside it (a writable file in a locked folder): an existing file is
    // rewritten in place, keeping the old content should the new one not fit.
    const int open_errno = errno;
    reason = failure_reason(open_errno, file);
    QFile target(path);
    errno = 0;
    if (target.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
      reason.clear();
      ok = write_in_place(target, document, &reason);
    } else if (open_errno == 0 && errno != 0) {
      // QSaveFile refused on its own checks (the path is a folder, say) without asking the
      // system; opening the path itself gets the system's word for it.
      reason = system_reason(errno);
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
