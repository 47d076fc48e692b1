// Writing a whole file so that a failure never leaves it cut: replaced in one step through a
// temporary file beside it, or, where nothing can be made beside it, rewritten in place with the
// old bytes put back should the new ones not all go down. Used by the settings file and the GPX
// export, which word their own messages around the reasons given here.
#pragma once

#include <string>

#include <QString>

class QFile;
class QFileDevice;

namespace quaymark {

// Writes all of `bytes` at the current position; a write the system cuts short is retried with
// the rest, so the call that fails carries the system's reason (into `reason`).
bool write_all(QFileDevice& file, const char* bytes, qint64 size, QString* reason);

// How a replacement in one step ended.
struct WholeReplace {
  bool written = false;
  bool opened = false;  // the temporary file beside it could be made
  int open_errno = 0;   // the system's error when it could not (0: Qt refused on its own checks)
  QString reason;       // why not, when not written
};

// Replaces `path` with `text` in one step; when not written, nothing changed. Unbuffered, a disk
// that fills shows in the write itself; a buffer would lose a short write and commit a cut file.
// With `owner_only` the file is readable and writable by its owner alone.
WholeReplace replace_whole(const QString& path, const std::string& text, bool owner_only);

// How a rewrite in place ended.
struct InPlaceWrite {
  bool written = false;
  bool started = false;    // new bytes went down (else the old ones could not be read, or no room)
  QString reason;          // why not, when not written
  bool restored = true;    // the old bytes are back (when not written)
  QString restore_reason;  // why they are not, when not restored
};

// Rewrites the open `file` (read and write, at its start) with `text`: the old bytes stay in
// memory until the new ones are all down, and are put back when they are not.
InPlaceWrite rewrite_in_place(QFile& file, const std::string& text);

}  // namespace quaymark
