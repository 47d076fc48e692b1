#include "tractrac/feed/feed_protocol.hpp"

#include <algorithm>
#include <charconv>

namespace quaymark::feed_protocol {

namespace {

bool known_type(char c) {
  switch (static_cast<Frame>(c)) {
    case Frame::open:
    case Frame::send_text:
    case Frame::close:
    case Frame::ready:
    case Frame::opened:
    case Frame::open_failed:
    case Frame::sent:
    case Frame::send_failed:
    case Frame::binary:
    case Frame::text:
    case Frame::ended:
      return true;
  }
  return false;
}

void put_u32(std::string& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t get_u32(std::string_view in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  return value;
}

// Fields of the open request: each a four-byte length and its bytes.
void put_field(std::string& out, std::string_view field) {
  put_u32(out, field.size());
  out.append(field);
}

class FieldCursor {
 public:
  explicit FieldCursor(std::string_view in) : in_(in) {}

  std::optional<std::uint32_t> count() {
    if (in_.size() < 4) return std::nullopt;
    const std::uint32_t value = get_u32(in_);
    in_.remove_prefix(4);
    return value;
  }

  std::optional<std::string> text() {
    auto size = count();
    if (!size) return std::nullopt;
    if (*size > in_.size()) return std::nullopt;
    std::string field(in_.substr(0, *size));
    in_.remove_prefix(*size);
    return field;
  }

  std::optional<std::chrono::milliseconds> millis() {
    auto field = text();
    if (!field || field->empty()) return std::nullopt;
    long long value = 0;
    const char* end = field->data() + field->size();
    auto [ptr, ec] = std::from_chars(field->data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0) return std::nullopt;
    return std::chrono::milliseconds(value);
  }

  bool at_end() const { return in_.empty(); }

 private:
  std::string_view in_;
};

constexpr std::uint32_t MAX_HEADERS = 64;

}  // namespace

std::string ready_text() {
  return std::string(PROGRAM_NAME) + " " + std::to_string(VERSION);
}

std::string encode_header(Frame type, std::size_t payload_size) {
  std::string out;
  out.reserve(HEADER_SIZE);
  out.push_back(static_cast<char>(type));
  put_u32(out, payload_size);
  return out;
}

std::string encode(Frame type, std::string_view payload) {
  std::string out = encode_header(type, payload.size());
  out.append(payload);
  return out;
}

std::string encode_open(const OpenRequest& r) {
  std::string payload;
  const WebSocketOptions& o = r.options;
  put_field(payload, r.url);
  put_field(payload, std::to_string(o.open_timeout.count()));
  put_field(payload, std::to_string(o.idle_timeout.count()));
  put_field(payload, std::to_string(o.close_timeout.count()));
  put_field(payload, o.impersonate);
  put_field(payload, o.ca_file);
  put_u32(payload, o.headers.size());
  for (const auto& [name, value] : o.headers) {
    put_field(payload, name);
    put_field(payload, value);
  }
  return encode(Frame::open, payload);
}

std::optional<OpenRequest> decode_open(std::string_view payload) {
  FieldCursor in(payload);
  OpenRequest r;
  auto url = in.text();
  auto open_timeout = in.millis();
  auto idle_timeout = in.millis();
  auto close_timeout = in.millis();
  auto impersonate = in.text();
  auto ca_file = in.text();
  auto count = in.count();
  if (!url || !open_timeout || !idle_timeout || !close_timeout || !impersonate || !ca_file || !count ||
      *count > MAX_HEADERS) {
    return std::nullopt;
  }
  r.url = std::move(*url);
  r.options.open_timeout = *open_timeout;
  r.options.idle_timeout = *idle_timeout;
  r.options.close_timeout = *close_timeout;
  r.options.impersonate = std::move(*impersonate);
  r.options.ca_file = std::move(*ca_file);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = in.text();
    auto value = in.text();
    if (!name || !value) return std::nullopt;
    r.options.headers.emplace_back(std::move(*name), std::move(*value));
  }
  if (!in.at_end()) return std::nullopt;
  return r;
}

std::string encode_end(bool in_order, std::string_view text) {
  std::string payload(1, in_order ? 'c' : 'f');
  payload.append(text);
  return encode(Frame::ended, payload);
}

std::optional<EndReport> decode_end(std::string_view payload) {
  if (payload.empty() || (payload[0] != 'c' && payload[0] != 'f')) return std::nullopt;
  return EndReport{payload[0] == 'c', std::string(payload.substr(1))};
}

void FrameReader::append(const char* data, std::size_t size) {
  if (spoiled()) return;
  // Drop what was taken already before the buffer grows, so it holds at most one frame and a bit.
  if (offset_ > 0 && (offset_ == buffer_.size() || offset_ > 65536)) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(data, size);
}

std::optional<FrameReader::Result> FrameReader::next() {
  if (spoiled()) return std::nullopt;
  const std::string_view rest = std::string_view(buffer_).substr(offset_);
  if (rest.size() < HEADER_SIZE) return std::nullopt;
  if (!known_type(rest[0])) {
    error_ = "unknown frame type " + std::to_string(static_cast<unsigned char>(rest[0]));
    return std::nullopt;
  }
  const std::uint32_t size = get_u32(rest.substr(1));
  if (size > max_payload_) {
    error_ = "frame of " + std::to_string(size) + " bytes, more than " + std::to_string(max_payload_);
    return std::nullopt;
  }
  if (rest.size() < HEADER_SIZE + size) {
    // Room for the whole frame at once, rather than growing step by step.
    buffer_.reserve(offset_ + HEADER_SIZE + size);
    return std::nullopt;
  }
  Result result{static_cast<Frame>(rest[0]), std::string(rest.substr(HEADER_SIZE, size))};
  offset_ += HEADER_SIZE + size;
  return result;
}

}  // namespace quaymark::feed_protocol
