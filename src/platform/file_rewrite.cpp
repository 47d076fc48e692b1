#include "platform/file_rewrite.hpp"

#include <cstdint>
#include <limits>
#include <system_error>

namespace quaymark {

namespace {

namespace fs = std::filesystem;

// Where `path` leads through its symbolic links, so that a link stays a link and the file it
// names is the one replaced. A link to nowhere gives the file it would name.
fs::path link_target(const fs::path& path) {
  fs::path at = path;
  std::error_code error;
  for (int depth = 0; depth < 128 && fs::is_symlink(fs::symlink_status(at, error)); ++depth) {
    const fs::path next = fs::read_symlink(at, error);
    if (error) return path;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

constexpr fs::perms MODE_BITS = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;

}  // namespace

WholeReplace replace_whole(const fs::path& path, std::string_view text, bool owner_only) {
  WholeReplace result;
  const fs::path target = link_target(path);
  std::error_code error;
  const fs::file_status existing = fs::status(target, error);
  const bool exists = fs::exists(existing);
  if (exists && !may_write(target, error)) {
    result.reason = error_text(error);
    return result;
  }
  fs::path temporary;
  SystemFile file = SystemFile::create_beside(target, exists || owner_only, temporary, error);
  if (!file.is_open()) {
    result.reason = error_text(error);
    return result;
  }
  result.opened = true;
  std::error_code ignored;
  if (exists) fs::permissions(temporary, existing.permissions() & MODE_BITS, ignored);
  if (owner_only) fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, ignored);
  if (file.write_all(text, error) && file.sync(error) && file.close(error) &&
      replace_file(temporary, target, error)) {
    result.written = true;
    return result;
  }
  result.reason = error_text(error);
  file.close(ignored);  // before the removal: Windows removes no open file
  fs::remove(temporary, ignored);
  return result;
}

InPlaceWrite rewrite_in_place(SystemFile& file, const fs::path& path, std::string_view text) {
  InPlaceWrite result;
  std::error_code error;
  std::string old;
  if (!file.read_up_to(old, std::numeric_limits<std::uintmax_t>::max(), error)) {
    result.reason = error_text(error);
    return result;
  }
  // A disk known to be too full is not even started on: the old bytes stay as they are.
  if (text.size() > old.size()) {
    const fs::space_info space = fs::space(path, error);
    if (!error && space.available < text.size() - old.size()) {
      result.reason = error_text(std::make_error_code(std::errc::no_space_on_device));
      return result;
    }
  }
  result.started = true;
  if (file.seek_to_start(error) && file.write_all(text, error) && file.resize(text.size(), error)) {
    result.written = true;
    return result;
  }
  result.reason = error_text(error);
  result.restored = file.seek_to_start(error) && file.write_all(old, error) && file.resize(old.size(), error);
  if (!result.restored) result.restore_reason = error_text(error);
  return result;
}

}  // namespace quaymark
