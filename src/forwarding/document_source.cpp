#include "forwarding/document_source.hpp"

#include <ctime>
#include <fstream>
#include <system_error>

#include "offline/race_copies.hpp"
#include "text/ascii.hpp"
#include "text/outside.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {

namespace fs = std::filesystem;

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a cut-off "%4" or a malformed "%zz" is copied as it
    // stands. "%20" gives 2 * 16 + 0 = 32, a space.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string percent_encoded_path(const std::string& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 127 too: byte
    // 0xC3 becomes "%C3". A '%' in a file name is not in the kept set and becomes "%25", which
    // decodes back to itself.
    const auto byte = static_cast<unsigned char>(c);
    if (text::is_ascii_alpha(c) || text::is_ascii_digit(c) ||
        std::string_view("/-._~:").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
  return out;
}

std::string file_url_of(const fs::path& path) {
  // A relative path is resolved against the current directory here, so the link keeps naming the
  // same file if that directory changes later.
  const std::u8string u8 = fs::absolute(path).lexically_normal().generic_u8string();
  std::string url = "file://";
  if (!u8.starts_with(u8'/')) url += '/';  // "C:/…" as "/C:/…"
  url += percent_encoded_path(std::string(u8.begin(), u8.end()));
  return url;
}

}  // namespace

std::string download_document_body(const std::string& url, const DownloadLimits& limits) {
  return download_race_body(url, limits);
}

std::optional<std::string> local_document_url(std::string_view link) {
  const std::string_view trimmed = [&] {
    std::string_view t = link;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
      t.remove_suffix(1);
    return t;
  }();
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string lower = text::lower_ascii(trimmed.substr(0, 8));
  if (lower.starts_with("file://")) {
    const auto path = local_document_path(trimmed);
    if (!path) return std::nullopt;
    return file_url_of(*path);
  }
  // Any other scheme ("https:", "ftp:") is a link, not a file; a Windows drive ("C:") is a path.
  const std::size_t colon = trimmed.find(':');
  const bool drive = colon == 1 && text::is_ascii_alpha(trimmed[0]);
  if (colon != std::string_view::npos && !drive) return std::nullopt;
  std::error_code ec;
  const fs::path path = fs::u8path(trimmed);
  // An absolute path is accepted even if nothing is there, which leaves read_local_document to
  // report it. The error code keeps the file test from throwing.
  if (!path.is_absolute() && !fs::is_regular_file(path, ec)) return std::nullopt;
  return file_url_of(path);
}

std::optional<fs::path> local_document_path(std::string_view file_url) {
  if (file_url.size() < 7 || text::lower_ascii(file_url.substr(0, 7)) != "file://") return std::nullopt;
  std::string_view rest = file_url.substr(7);
  // Removes nine of the ten characters matched, so the path keeps its leading slash.
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return std::nullopt;  // another host's file is no file of this machine
  std::string decoded = percent_decoded(rest);
  // Tested after decoding, because "%00" becomes a null character only there.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
#ifdef _WIN32
  if (decoded.size() > 2 && decoded[2] == ':') decoded.erase(0, 1);  // "/C:/…" to "C:/…"
#endif
  return fs::u8path(decoded);
}

std::string read_local_document(const fs::path& path, const DownloadLimits& limits) {
  const std::u8string u8 = path.u8string();
  const std::string name = text::shown(std::string(u8.begin(), u8.end()));
  const auto fail = [&](const std::string& reason) -> FetchError {
    return FetchError("Cannot read the race document " + name + ": " + reason + ".");
  };
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw fail("there is no such file");
  if (!fs::is_regular_file(status)) throw fail("it is not a file");
  const auto size = fs::file_size(path, ec);
  if (ec) throw fail(ec.message());
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > limits.max_bytes) throw fail("it is larger than " + size_text(limits.max_bytes));
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fail("it cannot be opened");
  std::string body(static_cast<std::size_t>(size), '\0');
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  // A file that shrank after its size was taken ends here instead of returning a body padded with
  // nulls. An empty file passes and gives an empty body.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) throw fail("it could not be read whole");
  return body;
}

DocumentSource::DocumentSource(DocumentFetch fetch, fs::path kept_races)
    : fetch_(fetch ? std::move(fetch) : DocumentFetch(download_document_body)),
      kept_races_(std::move(kept_races)) {}

FetchedBody DocumentSource::fetch(const std::string& url, bool named_file, const DownloadLimits& limits,
                                  bool kept_copy_allowed) const {
  if (named_file) {
    const auto path = local_document_path(url);
    if (!path) throw FetchError("Cannot read the race document " + text::shown(url) + ".");
    return {read_local_document(*path, limits), std::nullopt};
  }
  try {
    return {fetch_(url, limits), std::nullopt};
  } catch (const FetchError& failure) {
    // Rethrows the download's own error, as does the case below where no copy is found.
    if (kept_races_.empty() || !kept_copy_allowed) throw;
    const RaceCopies copies(kept_races_, RaceCopies::DEFAULT_LIMIT, limits.max_bytes);
    auto copy = copies.find(url);
    if (!copy) throw;
    // The download's own text, on one line: it follows the notice's dash.
    std::string reason = failure.what();
    for (char& c : reason) {
      if (c == '\n') c = ' ';
    }
    // Built before the return moves the document out of the copy it describes.
    std::string notice = offline_copy_text(*copy, reason);
    return {std::move(copy->document), std::move(notice)};
  }
}

std::optional<std::string> DocumentSource::keep(const std::string& url, std::string_view race_name,
                                                std::string_view body) const {
  if (kept_races_.empty() || url.starts_with("file:")) return std::nullopt;
  const RaceCopies copies(kept_races_);
  return copies.keep(url, race_name, body, std::time(nullptr));
}

}  // namespace quaymark
