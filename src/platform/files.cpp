#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <utility>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <userenv.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quaymark {

namespace {

#ifdef _WIN32
std::error_code last_error() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

std::string utf8_of(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

HANDLE as_handle(void* handle) {
  return static_cast<HANDLE>(handle);
}
#else
std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}
#endif

// An ending no file beside the target is likely to have yet: a dot and six letters or digits.
std::string fresh_suffix(std::mt19937& random) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string suffix(7, '.');
  for (std::size_t i = 1; i < suffix.size(); ++i) suffix[i] = letters[pick(random)];
  return suffix;
}

}  // namespace

bool flush_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) {
  error.clear();
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = last_error();
  return false;
#else
  std::filesystem::rename(from, to, error);
  return !error;
#endif
}

std::filesystem::path program_folder() {
  for (const char* name : {"APPDATA", "HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::filesystem::path(value) / "QUAYMARKLite";
  }
  return {};
}

std::filesystem::path environment_folder(const char* name) {
#ifdef _WIN32
  // The wide variable: a folder's name need not fit the ANSI code page.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
#else
  const char* value = std::getenv(name);
#endif
  if (value == nullptr || *value == 0) return {};
  return std::filesystem::path(value);
}

std::filesystem::path home_folder() {
#ifdef _WIN32
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetUserProfileDirectoryW(token, nullptr, &size);
    std::wstring folder(size, L'\0');
    const bool found = size > 0 && GetUserProfileDirectoryW(token, folder.data(), &size);
    CloseHandle(token);
    if (found) {
      folder.resize(size > 0 ? size - 1 : 0);  // without its closing zero
      return std::filesystem::path(folder);
    }
  }
  return environment_folder("USERPROFILE");
#else
  std::filesystem::path home = environment_folder("HOME");
  return home.empty() ? std::filesystem::path("/") : home;
#endif
}

std::string local_time_text(std::time_t time, const char* format) {
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &time) != 0) return {};
#else
  if (localtime_r(&time, &local) == nullptr) return {};
#endif
  char text[64];
  if (std::strftime(text, sizeof text, format, &local) == 0) return {};
  return text;
}

std::string local_date_time(std::time_t time) {
  return local_time_text(time, "%Y-%m-%d %H:%M");
}

std::string error_text(const std::error_code& error) {
#ifdef _WIN32
  if (error.category() == std::system_category()) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error.value()), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = length > 0 ? utf8_of(text, static_cast<int>(length)) : std::string();
    LocalFree(text);
    if (words.size() >= 2 && words.compare(words.size() - 2, 2, "\r\n") == 0) words.resize(words.size() - 2);
    if (!words.empty()) return words;
  }
#endif
  return error.message();
}

bool may_write(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = last_error();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    error = std::error_code(ERROR_ACCESS_DENIED, std::system_category());
    return false;
  }
  return true;
#else
  if (access(path.c_str(), W_OK) == 0) return true;
  error = last_error();
  return false;
#endif
}

// --- SystemFile ----------------------------------------------------------------------------------

SystemFile::~SystemFile() {
  std::error_code ignored;
  close(ignored);
}

SystemFile::SystemFile(SystemFile&& other) noexcept {
  *this = std::move(other);
}

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    close(ignored);
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
  }
  return *this;
}

SystemFile SystemFile::open(const std::filesystem::path& path, Access access, std::error_code& error) {
  error.clear();
  SystemFile file;
#ifdef _WIN32
  const DWORD wanted = access == Access::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const HANDLE handle =
      CreateFileW(path.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error();
    return file;
  }
  file.handle_ = handle;
#else
  const int flags = (access == Access::read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  do {
    file.fd_ = ::open(path.c_str(), flags);
  } while (file.fd_ < 0 && errno == EINTR);
  if (file.fd_ < 0) error = last_error();
#endif
  return file;
}

SystemFile SystemFile::create_beside(const std::filesystem::path& target, bool owner_only,
                                     std::filesystem::path& made, std::error_code& error) {
  std::random_device seed;
  std::mt19937 random(seed());
  SystemFile file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    error.clear();
    made = target;
    made += fresh_suffix(random);
#ifdef _WIN32
    (void)owner_only;  // no mode bits on Windows: the folder's access rights apply
    const HANDLE handle = CreateFileW(made.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file.handle_ = handle;
      return file;
    }
    const DWORD code = GetLastError();
    error = std::error_code(static_cast<int>(code), std::system_category());
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
#else
    do {
      file.fd_ = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
    } while (file.fd_ < 0 && errno == EINTR);
    if (file.fd_ >= 0) return file;
    error = last_error();
    if (errno != EEXIST) break;
#endif
  }
  made.clear();
  return file;
}

bool SystemFile::is_open() const {
#ifdef _WIN32
  return handle_ != nullptr;
#else
  return fd_ >= 0;
#endif
}

bool SystemFile::size(std::uintmax_t& size, std::error_code& error) const {
  error.clear();
#ifdef _WIN32
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(as_handle(handle_), &bytes)) {
    error = last_error();
    return false;
  }
  size = static_cast<std::uintmax_t>(bytes.QuadPart);
#else
  struct stat status {};
  if (fstat(fd_, &status) != 0) {
    error = last_error();
    return false;
  }
  size = static_cast<std::uintmax_t>(status.st_size);
#endif
  return true;
}

bool SystemFile::read_up_to(std::string& out, std::uintmax_t limit, std::error_code& error) {
  error.clear();
  constexpr std::size_t chunk = 64 * 1024;
  char buffer[chunk];
  while (limit > 0) {
    const std::size_t wanted = limit < chunk ? static_cast<std::size_t>(limit) : chunk;
#ifdef _WIN32
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), buffer, static_cast<DWORD>(wanted), &got, nullptr)) {
      error = last_error();
      return false;
    }
#else
    const ssize_t got = ::read(fd_, buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = last_error();
      return false;
    }
#endif
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    limit -= static_cast<std::uintmax_t>(got);
  }
  return true;
}

bool SystemFile::write_all(std::string_view bytes, std::error_code& error) {
  error.clear();
  while (!bytes.empty()) {
#ifdef _WIN32
    const DWORD wanted =
        static_cast<DWORD>(bytes.size() < (1U << 30) ? bytes.size() : static_cast<std::size_t>(1U << 30));
    DWORD done = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), wanted, &done, nullptr)) {
      error = last_error();
      return false;
    }
#else
    const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      error = last_error();
      return false;
    }
#endif
    if (done == 0) {
      error = std::make_error_code(std::errc::no_space_on_device);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

bool SystemFile::seek_to_start(std::error_code& error) {
  error.clear();
#ifdef _WIN32
  if (SetFilePointerEx(as_handle(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return true;
#else
  if (lseek(fd_, 0, SEEK_SET) == 0) return true;
#endif
  error = last_error();
  return false;
}

bool SystemFile::resize(std::uintmax_t size, std::error_code& error) {
  error.clear();
#ifdef _WIN32
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(as_handle(handle_), end, nullptr, FILE_BEGIN) && SetEndOfFile(as_handle(handle_)))
    return true;
#else
  int result = 0;
  do {
    result = ftruncate(fd_, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
#endif
  error = last_error();
  return false;
}

bool SystemFile::sync(std::error_code& error) {
  error.clear();
#ifdef _WIN32
  if (FlushFileBuffers(as_handle(handle_))) return true;
#else
  if (fsync(fd_) == 0) return true;
#endif
  error = last_error();
  return false;
}

bool SystemFile::close(std::error_code& error) {
  error.clear();
  if (!is_open()) return true;
#ifdef _WIN32
  const bool closed = CloseHandle(as_handle(std::exchange(handle_, nullptr)));
#else
  // The descriptor is gone whatever close says, so it is never closed twice.
  const bool closed = ::close(std::exchange(fd_, -1)) == 0;
#endif
  if (!closed) error = last_error();
  return closed;
}

}  // namespace quaymark
