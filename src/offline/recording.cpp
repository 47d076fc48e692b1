/*
 * Writes and reads back recordings. On the writing side frame(), document() and end() all pass
 * through record(), which frames the bytes with a head and checksum, and put(), which compresses
 * them into the file; the first failure is kept in error_ and refuses later records. On the
 * reading side read_recording() first builds the whole uncompressed body in memory, then walks it
 * record by record, checking bounds, checksum and order. Both sides must agree on the head layout
 * and on the bytes the checksum covers.
 */
#include "offline/recording.hpp"

#include <array>
#include <stdexcept>
#include <system_error>

#include <zlib.h>

namespace quaymark::offline {

namespace {

constexpr std::string_view MAGIC_DEFLATE = "QUAYMARK recording 1 deflate\n";
constexpr std::string_view MAGIC_PLAIN = "QUAYMARK recording 1 plain\n";
// Kind, time and length, 13 bytes in all: get_le() below reads the time at offset 1 and the length
// at offset 9.
constexpr std::size_t HEAD_BYTES = 1 + 8 + 4;
constexpr std::size_t CRC_BYTES = 4;

// Lowest byte first whatever the machine's own order: the value 258 in 4 bytes goes out as 2, 1,
// 0, 0.
void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The caller checks that `bytes` bytes exist from `at`. Going through unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the higher bytes.
std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return value;
}

std::uint32_t crc_of(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt: large payloads go in pieces.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece));
    bytes.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

// Pairs deflateInit with deflateEnd, so the zlib state is released even when the writer's
// constructor throws.
struct RecordingWriter::Deflater {
  z_stream stream{};
  bool ready = false;
  Deflater() { ready = deflateInit(&stream, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

RecordingWriter::RecordingWriter(const std::filesystem::path& path, std::string_view link,
                                 std::string_view document)
    : out_(path, std::ios::binary | std::ios::trunc), deflater_(std::make_unique<Deflater>()) {
  if (!out_) throw std::runtime_error("The recording " + path.string() + " cannot be written.");
  if (!deflater_->ready) throw std::runtime_error("The recording cannot be compressed (zlib).");
  // The first line stays outside the zlib stream, so a reader can tell the kind of file before
  // inflating anything.
  out_.write(MAGIC_DEFLATE.data(), static_cast<std::streamsize>(MAGIC_DEFLATE.size()));
  if (!record('L', 0, link) || !record('D', 0, document)) {
    throw std::runtime_error("The recording " + path.string() + " cannot be written: " + error_);
  }
}

RecordingWriter::~RecordingWriter() {
  // Time 0 is harmless here: the reader does not compare an end record's time with the frames
  // before it.
  if (!ended_) end(0);
}

bool RecordingWriter::frame(std::uint64_t at_ms, bool binary, std::string_view bytes) {
  if (!record(binary ? 'B' : 'T', at_ms, bytes)) return false;
  ++frames_;
  return true;
}

bool RecordingWriter::document(std::uint64_t at_ms, std::string_view bytes) {
  return record('D', at_ms, bytes);
}

bool RecordingWriter::end(std::uint64_t at_ms) {
  if (ended_) return error_.empty();
  // Set before the write, so a failed end is not tried again by the destructor; a second call just
  // reports whether an error was kept.
  ended_ = true;
  return record('E', at_ms, {});
}

bool RecordingWriter::record(char kind, std::uint64_t at_ms, std::string_view bytes) {
  // A failed write may have left part of a record in the stream, so nothing may follow it.
  if (!error_.empty()) return false;
  // The length field has 4 bytes, and put() hands the size to zlib as a uInt; a larger size would
  // be truncated in both.
  if (bytes.size() > 0xFFFFFFFFu) {
    error_ = "a frame is too large to record";
    return false;
  }
  std::string head;
  head += kind;
  put_le(head, at_ms, 8);
  put_le(head, bytes.size(), 4);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
  std::string tail;
  // crc32_combine joins the checksums of head and payload into that of the two in a row, without
  // copying them into one buffer. The reader computes the same value over the contiguous bytes.
  put_le(tail, crc32_combine(crc, crc_of(bytes), static_cast<z_off_t>(bytes.size())), 4);
  // Flushed at each record: what was recorded so far can be read back should the program end.
  return put(head, Z_NO_FLUSH) && put(bytes, Z_NO_FLUSH) && put(tail, kind == 'E' ? Z_FINISH : Z_SYNC_FLUSH);
}

bool RecordingWriter::put(std::string_view bytes, int flush) {
  z_stream& z = deflater_->stream;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::array<char, 64 * 1024> buffer;
  // A full output buffer may mean that deflate has more to give, so it is called again until space
  // is left over. An empty payload can make deflate return Z_BUF_ERROR, which only means that no
  // progress was possible; that is why Z_STREAM_ERROR alone counts as failure.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) {
      error_ = "the recording could not be compressed";
      return false;
    }
    out_.write(buffer.data(), static_cast<std::streamsize>(buffer.size() - z.avail_out));
  } while (z.avail_out == 0 || z.avail_in > 0);
  // A piece of more than 4 GiB is refused before it comes here, so avail_in held all of it.
  if (flush != Z_NO_FLUSH) out_.flush();
  // A stream's failure state lasts, so this one test also catches a write that failed earlier in
  // the loop.
  if (!out_) {
    error_ = "the disk did not take the recording";
    return false;
  }
  return true;
}

bool looks_like_recording(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string first(MAGIC_PLAIN.size() + 2, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  // Cut to what was really read; a short, empty or unopened file then simply fails the comparison.
  // Other versions and kinds match too, and read_recording() gives the reason for refusing them.
  first.resize(static_cast<std::size_t>(in.gcount()));
  return first.starts_with("QUAYMARK recording ");
}

std::optional<Recording> read_recording(const std::filesystem::path& path, std::string& error) {
  const std::string name = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "The recording " + name + " cannot be opened.";
    return std::nullopt;
  }
  std::string line;
  std::getline(in, line);
  // getline drops the newline that both constants end with.
  line += '\n';
  const bool deflated = line == MAGIC_DEFLATE;
  if (!deflated && line != MAGIC_PLAIN) {
    error = line.starts_with("QUAYMARK recording ")
                ? "The recording " + name + " is of a kind this version does not read."
                : name + " is not a QUAYMARK recording.";
    return std::nullopt;
  }
  // The records, inflated as they are read, never more than the limit.
  std::string body;
  std::array<char, 64 * 1024> input;
  if (deflated) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
      error = "The recording " + name + " cannot be read (zlib).";
      return std::nullopt;
    }
    std::array<char, 256 * 1024> output;
    int rc = Z_OK;
    bool damaged = false;
    // The last, partly filled read already makes `in` false, but its bytes are still inflated in
    // that pass. Running out of file before Z_STREAM_END is not damage in itself: the record walk
    // below decides whether what came out is whole.
    while (rc != Z_STREAM_END && in) {
      in.read(input.data(), static_cast<std::streamsize>(input.size()));
      z.next_in = reinterpret_cast<Bytef*>(input.data());
      z.avail_in = static_cast<uInt>(in.gcount());
      while (z.avail_in > 0 && rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(output.data());
        z.avail_out = static_cast<uInt>(output.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
          damaged = true;
          break;
        }
        body.append(output.data(), output.size() - z.avail_out);
        // Counts inflated bytes, since a small file can inflate to a huge one. The body passes the
        // limit by at most one output buffer before it is refused.
        if (body.size() > MAX_RECORDING_BYTES) {
          inflateEnd(&z);
          error = "The recording " + name + " is larger than 1 GB; it is not replayed.";
          return std::nullopt;
        }
        if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
      }
      if (damaged) break;
    }
    inflateEnd(&z);
    if (damaged) {
      error = "The recording " + name + " is damaged; it is not replayed.";
      return std::nullopt;
    }
  } else {
    while (in) {
      in.read(input.data(), static_cast<std::streamsize>(input.size()));
      body.append(input.data(), static_cast<std::size_t>(in.gcount()));
      if (body.size() > MAX_RECORDING_BYTES) {
        error = "The recording " + name + " is larger than 1 GB; it is not replayed.";
        return std::nullopt;
      }
    }
  }

  Recording recording;
  // The struct's default is true; only an 'E' record may set it here. A file without one is still
  // accepted, with ended left false.
  recording.ended = false;
  bool have_link = false;
  bool have_document = false;
  std::size_t at = 0;
  std::size_t index = 0;
  while (at < body.size()) {
    ++index;
    // Captures by reference, so the message names the record being read at the time of the call,
    // counted from 1.
    const auto cut = [&] {
      error = "The recording " + name + " is cut short inside record " + std::to_string(index) +
              "; it is not replayed.";
    };
    if (body.size() - at < HEAD_BYTES) {
      cut();
      return std::nullopt;
    }
    const char kind = body[at];
    const std::uint64_t time = get_le(body, at + 1, 8);
    const std::uint64_t length = get_le(body, at + 9, 4);
    // The check above keeps the subtraction from wrapping, and the 64-bit length keeps the sum
    // from doing so. With 20 bytes left, 7 follow the head: a length of 3 fits with its 4 checksum
    // bytes, a length of 4 does not.
    if (body.size() - at - HEAD_BYTES < length + CRC_BYTES) {
      cut();
      return std::nullopt;
    }
    const std::string_view whole(body.data() + at, HEAD_BYTES + length);
    const auto crc = static_cast<std::uint32_t>(get_le(body, at + HEAD_BYTES + length, 4));
    if (crc != crc_of(whole)) {
      error = "The recording " + name + " is damaged in record " + std::to_string(index) +
              "; it is not replayed.";
      return std::nullopt;
    }
    std::string payload(body.data() + at + HEAD_BYTES, length);
    at += HEAD_BYTES + length + CRC_BYTES;
    const bool first_records_done = have_link && have_document;
    // In this switch `continue` accepts the record and goes to the next, while `break` falls
    // through to the damage error below it. A record with a good checksum is thus still refused
    // when it is out of order.
    switch (kind) {
      case 'L':
        if (have_link) break;
        recording.link = std::move(payload);
        have_link = true;
        continue;
      case 'D':
        // A document needs the link before it and may not follow the end. The first becomes the
        // starting document, the others keep their times.
        if (!have_link || recording.ended) break;
        if (!have_document) {
          recording.document = std::move(payload);
          have_document = true;
        } else {
          recording.later_documents.push_back({time, std::move(payload)});
        }
        continue;
      case 'T':
      case 'B':
        if (!first_records_done || recording.ended) break;
        // Equal times are fine, earlier ones are not: after a frame at 500, another at 500 passes
        // and one at 499 is refused. ReplaySource relies on this when it takes the last frame's
        // time as the recording's length.
        if (!recording.frames.empty() && time < recording.frames.back().at_ms) break;
        recording.frames.push_back({time, kind == 'B', std::move(payload)});
        continue;
      case 'E':
        if (!first_records_done || recording.ended) break;
        recording.ended = true;
        continue;
      default:
        break;
    }
    error =
        "The recording " + name + " is damaged in record " + std::to_string(index) + "; it is not replayed.";
    return std::nullopt;
  }
  // A document is accepted only after a link, so this test covers a missing link too.
  if (!have_document) {
    error = "The recording " + name + " holds no race document; it is not replayed.";
    return std::nullopt;
  }
  return recording;
}

}  // namespace quaymark::offline
