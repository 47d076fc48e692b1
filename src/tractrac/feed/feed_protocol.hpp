// The frames between the program and its feed process (quaymark-feed), which holds one WebSocket
// connection and relays it over its standard input and output.
//
// Every frame is one type byte, the payload's length as four bytes (most significant first) and
// the payload. The program sends:
//   'O' open        the OpenRequest below; the first frame, sent once
//   'T' send text   the text message to send
//   'C' close       close politely and end; the end of the input without it means: abort and end
// The feed process sends:
//   'R' ready       "quaymark-feed <protocol version>", its first frame
//   'K' opened      empty: the upgrade succeeded
//   'F' open failed the client's text, e.g. "connect failed: the server refused the connection"
//   'S' sent        empty: the last text went out       'E' send failed  the client's text
//   'B' binary      one whole binary message            'X' text         one whole text message
//   'Z' ended       'c' (ended in order) or 'f' (failed), then the client's text; the last frame
// Texts are the WebSocket client's own, so a feed behind the process reports what one in the
// program reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tractrac/feed/ws_options.hpp"

namespace quaymark::feed_protocol {

inline constexpr std::string_view PROGRAM_NAME = "quaymark-feed";
inline constexpr int VERSION = 1;

enum class Frame : char {
  open = 'O',
  send_text = 'T',
  close = 'C',
  ready = 'R',
  opened = 'K',
  open_failed = 'F',
  sent = 'S',
  send_failed = 'E',
  binary = 'B',
  text = 'X',
  ended = 'Z',
};

inline constexpr std::size_t HEADER_SIZE = 5;
// One received message can be as large as the WebSocket client accepts (16 MiB), with room for
// nothing else; what the program sends is small.
inline constexpr std::size_t MAX_FROM_FEED = 16 * 1024 * 1024 + 64;
inline constexpr std::size_t MAX_TO_FEED = 1024 * 1024;

// The text of the ready frame of this version.
std::string ready_text();

struct OpenRequest {
  std::string url;
  WebSocketOptions options;

  bool operator==(const OpenRequest&) const = default;
};

// The header and payload of one frame.
std::string encode(Frame type, std::string_view payload);
// The header alone, for a payload written after it without a copy.
std::string encode_header(Frame type, std::size_t payload_size);

std::string encode_open(const OpenRequest& request);
// nullopt for a payload that is not a whole, well-formed request.
std::optional<OpenRequest> decode_open(std::string_view payload);

// 'c' or 'f' and the text.
std::string encode_end(bool in_order, std::string_view text);
struct EndReport {
  bool in_order = false;
  std::string text;
};
std::optional<EndReport> decode_end(std::string_view payload);

// Cuts a byte stream into frames; a frame of an unknown type or beyond the size limit spoils the
// stream for good.
class FrameReader {
 public:
  struct Result {
    Frame type;
    std::string payload;
  };

  explicit FrameReader(std::size_t max_payload) : max_payload_(max_payload) {}

  void append(const char* data, std::size_t size);
  // The next whole frame, if one is in.
  std::optional<Result> next();
  // The stream broke the framing; the text says how.
  bool spoiled() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes of a frame begun but not finished.
  bool mid_frame() const { return buffer_.size() > offset_; }

 private:
  std::size_t max_payload_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::string error_;
};

}  // namespace quaymark::feed_protocol
