// RaceCopies: the race documents kept from successful loads, one file per race link in a folder of
// the settings folder, so that a race loaded in the harbour still loads at sea. Each file is
// replaced in one step; the folder keeps the newest `limit` races, the oldest dropped first.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quaymark {

// A kept document and what is known of it.
struct KeptCopy {
  std::string link;       // the race document's link it was downloaded from
  std::string race_name;  // as the document named the race (bounded plain text)
  std::time_t saved_at = 0;
  std::string document;  // the document's bytes, as downloaded
};

class RaceCopies {
 public:
  static constexpr std::size_t DEFAULT_LIMIT = 50;

  // `folder` is made when the first copy is kept; an empty folder keeps nothing.
  explicit RaceCopies(std::filesystem::path folder, std::size_t limit = DEFAULT_LIMIT,
                      std::size_t max_document_bytes = 64u * 1024 * 1024);

  // Keeps `document` for `link`, replacing the race's older copy, then drops the oldest copies
  // beyond the limit. The reason when it could not be kept; a load goes on either way.
  std::optional<std::string> keep(std::string_view link, std::string_view race_name,
                                  std::string_view document, std::time_t saved_at) const;

  // The copy kept for `link`; nothing when there is none or it cannot be read whole (a damaged
  // copy is never loaded).
  std::optional<KeptCopy> find(std::string_view link) const;

  // The files of kept copies, any race.
  std::size_t count() const;
  const std::filesystem::path& folder() const { return folder_; }

  // The file name a link's copy is kept under: "race-<16 hex digits>.json".
  static std::string file_name(std::string_view link);

 private:
  void drop_oldest() const;

  std::filesystem::path folder_;
  std::size_t limit_;
  std::size_t max_document_bytes_;
};

// "Offline copy of {race name} from {date and time} — the download failed: {reason}", the date
// and time in local time as "YYYY-MM-DD HH:MM".
std::string offline_copy_text(const KeptCopy& copy, std::string_view reason);

}  // namespace quaymark
