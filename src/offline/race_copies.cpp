/*
 * Keeps race documents on disk, one file for a link, to stand in when a download fails. A file is
 * one line of JSON header followed by the document's bytes up to the end. keep writes it and then
 * trims the folder to limit_; find derives the same name from the link and checks the header
 * before it reads the document.
 */
#include "offline/race_copies.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <vector>

#include <boost/json.hpp>

#include "platform/files.hpp"
#include "text/outside.hpp"

namespace quaymark {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view PREFIX = "race-";
constexpr std::string_view SUFFIX = ".json";
// Both the longest header line that find accepts and the room it allows on top of the document's
// limit.
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;

// The length is 5 + 16 + 5 = 26 characters, so a leftover ".new" file, with 30, is neither counted
// nor dropped as a copy.
bool is_copy_name(const std::string& name) {
  return name.size() == PREFIX.size() + 16 + SUFFIX.size() && name.starts_with(PREFIX) &&
         name.ends_with(SUFFIX);
}

}  // namespace

// With a limit of 0, keep would delete the copy it had just written, so at least 1 is used.
RaceCopies::RaceCopies(fs::path folder, std::size_t limit, std::size_t max_document_bytes)
    : folder_(std::move(folder)),
      limit_(std::max<std::size_t>(limit, 1)),
      max_document_bytes_(max_document_bytes) {}

std::string RaceCopies::file_name(std::string_view link) {
  // FNV-1a: stable across builds and systems; the link inside the file settles a clash.
  std::uint64_t hash = 14695981039346656037ull;
  // The cast stops bytes above 127 from being sign-extended where char is signed, which would give
  // another name there. The product wraps modulo 2^64, as unsigned arithmetic does.
  for (const char c : link) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string name(PREFIX);
  // Leading zeros are kept, so there are 16 digits for is_copy_name: a hash of 0x2a ends in "2a"
  // after fourteen zeros.
  for (int shift = 60; shift >= 0; shift -= 4) name += HEX[(hash >> shift) & 0xF];
  return name + std::string(SUFFIX);
}

std::optional<std::string> RaceCopies::keep(std::string_view link, std::string_view race_name,
                                            std::string_view document, std::time_t saved_at) const {
  if (folder_.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return "the folder " + folder_.string() + " cannot be made (" + ec.message() + ")";
  json::object header;
  header["link"] = link;
  header["race_name"] = text::shown(race_name, 200);
  header["saved_at"] = static_cast<std::int64_t>(saved_at);
  const fs::path target = folder_ / file_name(link);
  // Written beside the target and moved over it when complete, so a failed write leaves an earlier
  // copy whole.
  fs::path temporary = target;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json::serialize(header) << '\n';
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
    // Closing flushes the buffer, so a disk that fills up at this point is still noticed by the
    // test below.
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return "the copy could not be written in " + folder_.string();
    }
  }
  if (!replace_file(temporary, target, ec)) {
    // A separate code, because ec still holds the reason for the message.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return "the copy could not be put in place (" + ec.message() + ")";
  }
  drop_oldest();
  return std::nullopt;
}

std::optional<KeptCopy> RaceCopies::find(std::string_view link) const {
  if (folder_.empty()) return std::nullopt;
  const fs::path path = folder_ / file_name(link);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  // Checked before anything is read, so an oversized file is not loaded into memory.
  if (ec || size > max_document_bytes_ + MAX_HEADER_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string header_line;
  if (!std::getline(in, header_line) || header_line.size() > MAX_HEADER_BYTES) return std::nullopt;
  boost::system::error_code parse_error;
  const json::value header = json::parse(header_line, parse_error);
  if (parse_error || !header.is_object()) return std::nullopt;
  const json::object& object = header.get_object();
  const auto* kept_link = object.if_contains("link");
  const auto* name = object.if_contains("race_name");
  const auto* saved = object.if_contains("saved_at");
  // Links with the same hash share one file; the other link's copy counts as not found. A missing
  // name or time, in contrast, does not reject the copy.
  if (!kept_link || !kept_link->is_string() || kept_link->get_string() != link) return std::nullopt;
  KeptCopy copy;
  copy.link = std::string(link);
  if (name && name->is_string()) copy.race_name = text::shown(std::string_view(name->get_string()), 200);
  if (saved && saved->is_int64()) copy.saved_at = static_cast<std::time_t>(saved->get_int64());
  // The 1 is the newline that getline took off. In a file of 1000 bytes with a header of 120
  // characters, the document has 1000 - 121 = 879.
  const std::uint64_t header_bytes = header_line.size() + 1;
  if (size <= header_bytes) return std::nullopt;
  copy.document.resize(static_cast<std::size_t>(size - header_bytes));
  in.read(copy.document.data(), static_cast<std::streamsize>(copy.document.size()));
  if (static_cast<std::size_t>(in.gcount()) != copy.document.size()) return std::nullopt;
  return copy;
}

std::size_t RaceCopies::count() const {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_copy_name(it->path().filename().string())) ++n;
  }
  return n;
}

void RaceCopies::drop_oldest() const {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> copies;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_copy_name(it->path().filename().string())) continue;
    // Kept apart from ec, which would end the loop. A file whose time cannot be read is passed
    // over and stays in the folder.
    std::error_code time_error;
    const auto written = fs::last_write_time(it->path(), time_error);
    if (!time_error) copies.emplace_back(written, it->path());
  }
  if (copies.size() <= limit_) return;
  // Pairs compare by time first and by path when times are equal, so the oldest come to the front.
  std::sort(copies.begin(), copies.end());
  // With 7 copies and a limit of 5, this removes indexes 0 and 1.
  for (std::size_t i = 0; i + limit_ < copies.size(); ++i) {
    std::error_code ignored;
    fs::remove(copies[i].second, ignored);
  }
}

std::string offline_copy_text(const KeptCopy& copy, std::string_view reason) {
  const std::string name = copy.race_name.empty() ? std::string("the race") : copy.race_name;
  return "Offline copy of " + name + " from " + local_date_time(copy.saved_at) +
         " \u2014 the download failed: " + std::string(reason);
}

}  // namespace quaymark
