// A recording of a live race: the race document and every feed frame with its arrival time, in
// one file, for replaying the race through the same forwarding core at the dock.
//
// The file: one line "QUAYMARK recording 1 deflate" (or "… 1 plain"), then records, each
//   kind (1 byte: 'L' link, 'D' document — the first at the start, later ones as the course polls
//   fetched them — 'T' text frame, 'B' binary frame, 'E' end),
//   time (8 bytes, little-endian: milliseconds since the recording began),
//   length (4 bytes, little-endian), that many bytes, and the CRC-32 of all of it (4 bytes).
// With "deflate" the records are one zlib stream, flushed after each record, so a recording
// that was cut off still holds every record before the cut.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark::offline {

struct RecordedFrame {
  std::uint64_t at_ms = 0;  // since the recording began
  bool binary = true;
  std::string bytes;
};

// A later version of the race document (a course poll's), from the time it was fetched.
struct RecordedDocument {
  std::uint64_t at_ms = 0;
  std::string bytes;
};

struct Recording {
  std::string link;      // the race's link as the user gave it
  std::string document;  // the race document, as downloaded at the start
  std::vector<RecordedDocument> later_documents;
  std::vector<RecordedFrame> frames;
  bool ended = true;  // it was stopped cleanly (false: every record before a cut was whole)
};

// The most a recording may hold; anything bigger is not one this program wrote to be replayed.
inline constexpr std::uint64_t MAX_RECORDING_BYTES = 1024ull * 1024 * 1024;  // uncompressed

// Writes a recording as it happens: the link and document first, then frames as they arrive.
// Not thread-safe: one writer thread (the recorder serialises its callers).
class RecordingWriter {
 public:
  // Throws std::runtime_error with a plain text when the file cannot be made.
  RecordingWriter(const std::filesystem::path& path, std::string_view link, std::string_view document);
  ~RecordingWriter();  // ends the recording (as end() does) when not ended yet
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // False once a write failed (the disk is full, say); the reason is then error().
  bool frame(std::uint64_t at_ms, bool binary, std::string_view bytes);
  // A later version of the document (a course poll's).
  bool document(std::uint64_t at_ms, std::string_view bytes);
  bool end(std::uint64_t at_ms);
  const std::string& error() const { return error_; }
  std::uint64_t frames() const { return frames_; }

 private:
  bool record(char kind, std::uint64_t at_ms, std::string_view bytes);
  bool put(std::string_view bytes, int flush);

  struct Deflater;
  std::ofstream out_;
  std::unique_ptr<Deflater> deflater_;
  std::string error_;
  std::uint64_t frames_ = 0;
  bool ended_ = false;
};

// Reads a whole recording. A file that is not a recording, is damaged, or is cut inside a record
// gives nothing and the reason in `error` (a plain text naming the file); nothing of it is used.
std::optional<Recording> read_recording(const std::filesystem::path& path, std::string& error);

// Whether the file at `path` starts as a recording (its first line), for telling a recording
// from a race document.
bool looks_like_recording(const std::filesystem::path& path);

}  // namespace quaymark::offline
