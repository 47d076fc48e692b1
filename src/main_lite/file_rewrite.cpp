/*
 * Puts a text into a file in one of two ways, both built on write_all, and reports the outcome in
 * a result struct. replace_whole fills a temporary file that takes the target's place on commit;
 * rewrite_in_place overwrites an open file while the old bytes wait in memory. errno is cleared
 * ahead of the calls whose failure is reported, so a leftover value from earlier work is not taken
 * for the reason.
 */
#include "main_lite/file_rewrite.hpp"

#include <cerrno>
#include <system_error>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QStorageInfo>

namespace quaymark {

namespace {

// The system's own words for errno `code`; Qt's only when the system gave no reason.
QString reason_of(int code, const QFileDevice& file) {
  if (code == 0) return file.errorString();
  return QString::fromLocal8Bit(std::error_code(code, std::generic_category()).message().c_str());
}

}  // namespace

bool write_all(QFileDevice& file, const char* bytes, qint64 size, QString* reason) {
  qint64 done = 0;
  while (done < size) {
    errno = 0;
    const qint64 n = file.write(bytes + done, size - done);
    // Zero bytes written counts as failure too; otherwise the loop could go round for ever without
    // progress.
    if (n <= 0) {
      *reason = reason_of(errno, file);
      return false;
    }
    done += n;
  }
  return true;
}

WholeReplace replace_whole(const QString& path, const std::string& text, bool owner_only) {
  WholeReplace result;
  QSaveFile file(path);
  errno = 0;
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    result.open_errno = errno;
    result.reason = reason_of(result.open_errno, file);
    return result;
  }
  result.opened = true;
  // Narrowed while the file is still empty, before any of the text goes into it.
  if (owner_only) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (write_all(file, text.data(), static_cast<qint64>(text.size()), &result.reason)) {
    errno = 0;
    if (file.commit()) {
      result.written = true;
      return result;
    }
    result.reason = reason_of(errno, file);
  }
  // Reached after a failed write or commit; the temporary file is discarded and `path` keeps its
  // content.
  file.cancelWriting();
  return result;
}

InPlaceWrite rewrite_in_place(QFile& file, const std::string& text) {
  InPlaceWrite result;
  errno = 0;
  const QByteArray old = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    result.reason = reason_of(errno, file);
    return result;
  }
  const qint64 size = static_cast<qint64>(text.size());
  const qint64 growth = size - old.size();
  const qint64 available = QStorageInfo(file.fileName()).bytesAvailable();
  // Growing from 1000 to 1500 bytes with 300 free stops here, before the old content is touched. A
  // negative figure means the free space is unknown, and the write is tried.
  if (growth > 0 && available >= 0 && available < growth) {
    result.reason = reason_of(ENOSPC, file);
    return result;
  }
  result.started = true;
  errno = 0;
  // The resize comes last, so a longer old file loses its tail only once the new bytes are down.
  if (file.seek(0) && write_all(file, text.data(), size, &result.reason) && file.resize(size)) {
    result.written = true;
    return result;
  }
  // An empty reason means that the seek or the resize failed, since write_all fills in its own.
  if (result.reason.isEmpty()) result.reason = reason_of(errno, file);
  file.unsetError();
  errno = 0;
  result.restored = file.seek(0) && write_all(file, old.constData(), old.size(), &result.restore_reason) &&
                    file.resize(old.size());
  if (!result.restored && result.restore_reason.isEmpty()) result.restore_reason = reason_of(errno, file);
  return result;
}

}  // namespace quaymark
