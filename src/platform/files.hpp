// File calls that differ between systems.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quaymark {

// Flushes the stream and asks the system to put the file's bytes on disk; false when either fails.
bool flush_to_disk(std::FILE* file);

// Puts `from` in the place of `to` in one step, replacing a file already there (on Windows too,
// where a plain rename refuses to).
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// The program's folder for what it keeps: "QUAYMARKLite" under %APPDATA% where that is set (the
// settings' folder on Windows), else under the home folder; empty when neither is known.
std::filesystem::path program_folder();

// The folder named by the environment variable `name`; empty when it is not set or empty.
std::filesystem::path environment_folder(const char* name);

// The account's home folder: $HOME (else "/"), on Windows the account's profile folder.
std::filesystem::path home_folder();

// `time` in local time as "YYYY-MM-DD HH:MM"; "" when the system cannot tell it.
std::string local_date_time(std::time_t time);

// `time` in local time as strftime's `format` writes it; "" when the system cannot tell it.
std::string local_time_text(std::time_t time, const char* format);

// The system's own words for `error`, in UTF-8 (on Windows, the system's text for its error code).
std::string error_text(const std::error_code& error);

// True when the system lets this account write the existing `path` (it asks as a file manager
// would, without opening it); else false with the system's reason in `error`.
bool may_write(const std::filesystem::path& path, std::error_code& error);

// An open file whose every failing call gives the system's reason: a stream would lose it, and the
// reason is what the status line shows. Closed when it goes.
class SystemFile {
 public:
  enum class Access { read, read_write };

  SystemFile() = default;
  ~SystemFile();
  SystemFile(SystemFile&& other) noexcept;
  SystemFile& operator=(SystemFile&& other) noexcept;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;

  // Opens the existing file `path` (never creates one), at its start.
  static SystemFile open(const std::filesystem::path& path, Access access, std::error_code& error);
  // Makes a new, empty file for reading and writing beside `target`, named "<target's name>.XXXXXX"
  // with six letters or digits of its own; `made` is its path. With `owner_only` only the owner
  // may read or write it, else it has the system's default permissions for a new file.
  static SystemFile create_beside(const std::filesystem::path& target, bool owner_only,
                                  std::filesystem::path& made, std::error_code& error);

  bool is_open() const;
  // The file's size now.
  bool size(std::uintmax_t& size, std::error_code& error) const;
  // Appends what follows the current position to `out`, `limit` bytes at most.
  bool read_up_to(std::string& out, std::uintmax_t limit, std::error_code& error);
  // Writes all of `bytes` at the current position; a write the system cuts short is retried with
  // the rest, so the call that fails carries the system's reason.
  bool write_all(std::string_view bytes, std::error_code& error);
  bool seek_to_start(std::error_code& error);
  // Cuts or extends the file to `size` bytes.
  bool resize(std::uintmax_t size, std::error_code& error);
  // Asks the system to put the file's bytes on disk.
  bool sync(std::error_code& error);
  bool close(std::error_code& error);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace quaymark
