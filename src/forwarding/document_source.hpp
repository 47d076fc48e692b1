// Where the forwarder's race documents come from: the download, a file the user named, or — for a
// replay or a test — a source of its own; and the copies kept of the downloaded ones.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tractrac/document/download.hpp"

namespace quaymark {

// A race document's body for `url` (an http or https link): throws FetchError with a readable text.
using DocumentFetch = std::function<std::string(const std::string& url, const DownloadLimits& limits)>;

// The download, as the viewer asks for it.
std::string download_document_body(const std::string& url, const DownloadLimits& limits);

// The file:// link of a race document the user named as a file: a file:// link, an absolute path,
// or a relative path to a file that is there. Nothing for any other link (an http link never is
// one, nor is a viewer link whose target names a file).
std::optional<std::string> local_document_url(std::string_view link);

// The file a file:// link names; nothing for any other link.
std::optional<std::filesystem::path> local_document_path(std::string_view file_url);

// Reads a local race document, bounded as a download is. Throws FetchError ("Cannot read the race
// document FILE: reason").
std::string read_local_document(const std::filesystem::path& path, const DownloadLimits& limits);

// A document's body as it was obtained.
struct FetchedBody {
  std::string body;
  std::optional<std::string> offline_notice;  // the kept copy stood in for a failed download
};

// The forwarder's documents: a file the user named is read, any other link fetched; a failed
// download falls back to the copy kept from an earlier one, and a good one is kept.
class DocumentSource {
 public:
  // `fetch` empty: the download. `kept_races` empty: no copies are kept or used.
  DocumentSource(DocumentFetch fetch, std::filesystem::path kept_races);

  // `url` is a file:// link only when the user named the file (local_document_url); any other
  // file:// link is refused as the download refuses every scheme but http and https.
  // Without `kept_copy_allowed` a failed download is a failure (a course poll must not take an old
  // copy for the committee's change).
  FetchedBody fetch(const std::string& url, bool named_file, const DownloadLimits& limits,
                    bool kept_copy_allowed = true) const;
  // After the body was read as a race: kept for the day the download fails (files are not kept).
  // The reason when it could not be kept.
  std::optional<std::string> keep(const std::string& url, std::string_view race_name,
                                  std::string_view body) const;

 private:
  DocumentFetch fetch_;
  std::filesystem::path kept_races_;
};

}  // namespace quaymark
