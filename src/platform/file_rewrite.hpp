// Writing a whole file so that a failure never leaves it cut: replaced in one step through a
// temporary file beside it, or, where nothing can be made beside it, rewritten in place with the
// old bytes put back should the new ones not all go down. Used by the settings file, the GPX
// export and the saved race document, which word their own messages around the reasons given
// here (the system's words, in UTF-8).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace quaymark {

// How a replacement in one step ended.
struct WholeReplace {
  bool written = false;
  bool opened = false;  // the temporary file beside it could be made
  std::string reason;   // why not, when not written
};

// Replaces `path` (symbolic links followed) with `text` in one step; when not written, nothing
// changed and no temporary file is left. An existing file this account may not write is refused,
// as a file manager would; the new file takes the old one's permissions. The bytes are on disk
// before the old file goes. With `owner_only` the file is readable and writable by its owner alone.
WholeReplace replace_whole(const std::filesystem::path& path, std::string_view text, bool owner_only);

// How a rewrite in place ended.
struct InPlaceWrite {
  bool written = false;
  bool started = false;        // new bytes went down (else the old ones could not be read, or no room)
  std::string reason;          // why not, when not written
  bool restored = true;        // the old bytes are back (when not written)
  std::string restore_reason;  // why they are not, when not restored
};

// Rewrites the open `file` (read and write, at its start; `path` is where it lies) with `text`:
// the old bytes stay in memory until the new ones are all down, and are put back when they are not.
InPlaceWrite rewrite_in_place(SystemFile& file, const std::filesystem::path& path, std::string_view text);

}  // namespace quaymark
