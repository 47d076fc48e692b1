#include "outputs/ais/ais_message.hpp"

#include <algorithm>
#include <cmath>

#include "text/ascii_letters.hpp"
#include "text/checksum.hpp"
#include "text/utf8.hpp"

namespace quaymark::ais {

namespace {

// The 6-bit set is ASCII 32 to 95: "@" to "_" are the values 0 to 31, " " to "?" 32 to 63.
bool in_six_bit_set(char c) {
  return c >= ' ' && c <= '_';
}

unsigned six_bit_value(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 64 ? code - 64u : code;
}

char shown_char(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  // "@" is the character that pads and ends a text field.
  if (!in_six_bit_set(c) || c == '@') return '?';
  return c;
}

void put(Bits& bits, std::uint64_t value, int width) {
  for (int bit = width - 1; bit >= 0; --bit) bits.push_back(((value >> bit) & 1u) != 0);
}

// `text` as `chars` 6-bit characters, padded with "@".
void put_text(Bits& bits, std::string_view text, std::size_t chars) {
  for (std::size_t i = 0; i < chars; ++i) put(bits, i < text.size() ? six_bit_value(text[i]) : 0u, 6);
}

char armour_char(unsigned value) {
  return static_cast<char>(value < 40 ? value + 48 : value + 56);
}

std::string framed(std::string_view body) {
  std::string sentence = "!";
  sentence += body;
  sentence += '*';
  sentence += text::xor_checksum(body);
  sentence += "\r\n";
  return sentence;
}

}  // namespace

int aid_type_of(MarkRole role) {
  for (const auto& entry : ROLE_AID_TYPES) {
    if (entry.role == role) return entry.code;
  }
  return 0;
}

std::string_view aid_type_text(int code) {
  for (const auto& type : AID_TYPES) {
    if (type.code == code) return type.text;
  }
  return {};
}

std::string six_bit_text(std::string_view name) {
  std::string shown;
  for (std::size_t pos = 0; pos < name.size();) {
    const text::Utf8Char c = text::decode_utf8(name, pos);
    pos += c.length;
    if (!c.valid) {
      shown += '?';
    } else if (c.code < 0x80) {
      shown += shown_char(static_cast<char>(c.code));
    } else {
      for (char ascii : text::ascii_form(c.code)) shown += shown_char(ascii);
    }
  }
  const std::size_t first = shown.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return shown.substr(first, shown.find_last_not_of(' ') - first + 1);
}

AidName split_name(std::string_view text) {
  AidName name;
  name.name = std::string(text.substr(0, std::min(text.size(), NAME_CHARS)));
  if (text.size() > NAME_CHARS) name.extension = std::string(text.substr(NAME_CHARS, NAME_EXTENSION_CHARS));
  return name;
}

std::optional<std::int32_t> to_ten_thousandths_of_minute(double degrees, double limit) {
  if (!std::isfinite(degrees) || degrees < -limit || degrees > limit) return std::nullopt;
  return static_cast<std::int32_t>(std::lround(degrees * 600000.0));
}

std::optional<Bits> aid_report_bits(const AidReport& report) {
  const auto lon = to_ten_thousandths_of_minute(report.lon, 180.0);
  const auto lat = to_ten_thousandths_of_minute(report.lat, 90.0);
  if (!lon || !lat) return std::nullopt;
  const auto value_of = [&](Field field) -> std::int64_t {
    switch (field) {
      case Field::message_id:
        return AID_REPORT_ID;
      case Field::mmsi:
        return report.mmsi;
      case Field::aid_type:
        return report.aid_type;
      case Field::longitude:
        return *lon;
      case Field::latitude:
        return *lat;
      case Field::epfs_type:
        return EPFS_GPS;  // the trackers on the marks
      case Field::time_stamp:
        return TIME_STAMP_NOT_AVAILABLE;
      case Field::virtual_flag:
        return 1;
      default:
        // Repeat, accuracy (low: a tracker's fix), dimensions, off position, status, RAIM,
        // assigned mode and spare are all 0.
        return 0;
    }
  };
  Bits bits;
  bits.reserve(360);
  for (const FieldLayout& layout : AID_REPORT_LAYOUT) {
    if (layout.field == Field::name) {
      put_text(bits, report.name.name, NAME_CHARS);
      continue;
    }
    const std::uint64_t mask = (std::uint64_t{1} << layout.bits) - 1;
    put(bits, static_cast<std::uint64_t>(value_of(layout.field)) & mask, layout.bits);
  }
  const std::string_view extension =
      std::string_view(report.name.extension)
          .substr(0, std::min(report.name.extension.size(), NAME_EXTENSION_CHARS));
  put_text(bits, extension, extension.size());
  put(bits, 0, static_cast<int>((8 - bits.size() % 8) % 8));
  return bits;
}

Payload armour(const Bits& bits) {
  Payload payload;
  payload.fill_bits = static_cast<int>((6 - bits.size() % 6) % 6);
  payload.text.reserve((bits.size() + 5) / 6);
  for (std::size_t at = 0; at < bits.size(); at += 6) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + 6; ++i) value = (value << 1) | (i < bits.size() && bits[i] ? 1u : 0u);
    payload.text += armour_char(value);
  }
  return payload;
}

std::vector<std::string> vdm_sentences(const Payload& payload, int sequence_id, std::size_t max_chars) {
  max_chars = std::max<std::size_t>(max_chars, 1);
  const std::size_t parts = std::max<std::size_t>(1, (payload.text.size() + max_chars - 1) / max_chars);
  // A single sentence leaves the sequential message id empty.
  const std::string sequence = parts > 1 ? std::to_string(((sequence_id % 10) + 10) % 10) : std::string();
  std::vector<std::string> sentences;
  for (std::size_t part = 0; part < parts; ++part) {
    const bool last = part + 1 == parts;
    std::string body =
        "AIVDM," + std::to_string(parts) + "," + std::to_string(part + 1) + "," + sequence + ",A,";
    body += payload.text.substr(part * max_chars, max_chars);
    body += ",";
    body += std::to_string(last ? payload.fill_bits : 0);
    sentences.push_back(framed(body));
  }
  return sentences;
}

std::vector<std::string> aid_report_sentences(const AidReport& report, int sequence_id,
                                              std::size_t max_chars) {
  const auto bits = aid_report_bits(report);
  if (!bits) return {};
  return vdm_sentences(armour(*bits), sequence_id, max_chars);
}

}  // namespace quaymark::ais
