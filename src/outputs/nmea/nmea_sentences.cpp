#include "outputs/nmea/nmea_sentences.hpp"

#include <cmath>
#include <cstdint>

#include "outputs/nmea/nmea_names.hpp"
#include "text/checksum.hpp"

namespace quaymark::nmea {

namespace {

bool is_talker(std::string_view talker) {
  if (talker.size() != 2) return false;
  for (char c : talker) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

std::int64_t power_of_ten(int exponent) {
  std::int64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

std::string zero_padded(std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Degrees as whole degrees and minutes, rounded once as a whole number of the smallest unit, so a
// value just under a full degree carries into the degrees instead of showing 60 minutes.
std::string angle_field(double value, int decimals, std::size_t degree_digits, char positive, char negative) {
  const std::int64_t units_per_minute = power_of_ten(decimals);
  const std::int64_t units_per_degree = 60 * units_per_minute;
  const auto units =
      static_cast<std::int64_t>(std::llround(std::fabs(value) * static_cast<double>(units_per_degree)));
  const std::int64_t degrees = units / units_per_degree;
  const std::int64_t rest = units % units_per_degree;
  std::string field = zero_padded(degrees, degree_digits);
  field += zero_padded(rest / units_per_minute, 2);
  field += '.';
  field += zero_padded(rest % units_per_minute, static_cast<std::size_t>(decimals));
  field += ',';
  field += (units != 0 && value < 0) ? negative : positive;
  return field;
}

bool usable(const SentenceFormat& format) {
  return !format_error(format).has_value();
}

}  // namespace

std::optional<std::string> format_error(const SentenceFormat& format) {
  if (!is_talker(format.talker)) return "The NMEA talker id must be two upper-case letters (A to Z).";
  if (format.decimals < MIN_DECIMALS || format.decimals > MAX_DECIMALS) {
    return "The NMEA decimals of minutes must be " + std::to_string(MIN_DECIMALS) + " to " +
           std::to_string(MAX_DECIMALS) + ".";
  }
  return std::nullopt;
}

std::string checksum(std::string_view body) {
  return text::xor_checksum(body);
}

std::string framed(std::string_view body) {
  std::string sentence;
  sentence.reserve(body.size() + 6);
  sentence += '$';
  sentence += body;
  sentence += '*';
  sentence += checksum(body);
  sentence += "\r\n";
  return sentence;
}

std::string latitude_field(double lat, int decimals) {
  return angle_field(lat, decimals, 2, 'N', 'S');
}

std::string longitude_field(double lon, int decimals) {
  return angle_field(lon, decimals, 3, 'E', 'W');
}

std::optional<std::string> waypoint_sentence(const SentenceFormat& format, double lat, double lon,
                                             std::string_view name) {
  if (!usable(format)) return std::nullopt;
  if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) {
    return std::nullopt;
  }
  std::string body = format.talker;
  body += "WPL,";
  body += latitude_field(lat, format.decimals);
  body += ',';
  body += longitude_field(lon, format.decimals);
  body += ',';
  body += name;
  return framed(body);
}

std::vector<std::string> route_sentences(const SentenceFormat& format, std::string_view route_id,
                                         const std::vector<std::string>& names) {
  std::vector<std::string> out;
  if (names.empty() || !usable(format)) return out;
  std::string id = clean_field(route_id).substr(0, ROUTE_ID_LENGTH);
  if (id.empty()) id = "RT";

  // "$" "*hh" CR LF around the body, and the fields before the names with counts of `digits`
  // digits each.
  const auto fixed_length = [&](std::size_t digits) {
    return 1 + format.talker.size() + 4 + digits + 1 + digits + 3 + id.size() + 3 + 2;
  };
  // Splits the names into groups that fit when the counts have `digits` digits.
  const auto split = [&](std::size_t digits) {
    std::vector<std::vector<std::string_view>> groups;
    std::size_t length = 0;
    for (const auto& name : names) {
      const std::size_t field = 1 + name.size();
      if (groups.empty() || length + field > MAX_SENTENCE_LENGTH) {
        groups.emplace_back();
        length = fixed_length(digits);
      }
      groups.back().push_back(name);
      length += field;
    }
    return groups;
  };
  std::size_t digits = 1;
  auto groups = split(digits);
  while (std::to_string(groups.size()).size() > digits) {
    digits = std::to_string(groups.size()).size();
    groups = split(digits);
  }
  const std::string total = std::to_string(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string body = format.talker;
    body += "RTE,";
    body += total;
    body += ',';
    body += std::to_string(i + 1);
    body += ",c,";
    body += id;
    for (auto name : groups[i]) {
      body += ',';
      body += name;
    }
    out.push_back(framed(body));
  }
  return out;
}

}  // namespace quaymark::nmea
