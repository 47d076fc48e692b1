#include "outputs/nmea/nmea_names.hpp"

#include <algorithm>

#include "text/ascii_letters.hpp"
#include "text/utf8.hpp"

namespace quaymark::nmea {

namespace {

bool reserved(char c) {
  return c == ',' || c == '*' || c == '$' || c == '!' || c == '\\' || c == '^' || c == '~';
}

void append_kept(std::string& out, std::string_view ascii) {
  for (char c : ascii) {
    // The transliteration gives "?" for what it has no form for, "_" for blanks: both dropped.
    if (c > ' ' && c < '\x7F' && !reserved(c)) out += c;
  }
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::optional<std::string> name_length_error(std::size_t length) {
  if (length < MIN_NAME_LENGTH || length > MAX_NAME_LENGTH) {
    return "The NMEA waypoint name length must be " + std::to_string(MIN_NAME_LENGTH) + " to " +
           std::to_string(MAX_NAME_LENGTH) + " characters.";
  }
  return std::nullopt;
}

std::string clean_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const text::Utf8Char c = text::decode_utf8(text, pos);
    const std::string_view raw = text.substr(pos, c.length);
    pos += c.length;
    if (!c.valid) continue;
    if (c.code < 0x80) {
      append_kept(out, raw);
    } else {
      const std::string_view ascii = text::ascii_form(c.code);
      if (ascii != "?") append_kept(out, ascii);
    }
  }
  return out;
}

NameTable::NameTable(std::size_t length) : length_(std::clamp(length, MIN_NAME_LENGTH, MAX_NAME_LENGTH)) {}

std::string NameTable::name_of(const std::string& mark_id, std::string_view display_name) {
  std::lock_guard lock(mutex_);
  if (auto found = by_mark_.find(mark_id); found != by_mark_.end()) return found->second;
  std::string base = clean_field(display_name);
  std::transform(base.begin(), base.end(), base.begin(), upper);
  if (base.size() > length_) base.resize(length_);
  std::string name;
  if (base.empty()) {
    name = unused_numbered("WP");
  } else if (taken_.count(base) == 0) {
    name = base;
  } else {
    name = unused_numbered(base);
  }
  taken_.insert(name);
  by_mark_.emplace(mark_id, name);
  return name;
}

std::string NameTable::unused_numbered(const std::string& base) {
  // "WP" counts from 1 ("WP1"); a clash of a real name from 2 ("WINDW2": the second WINDWA).
  std::size_t& next = next_number_.try_emplace(base, base == "WP" ? 1 : 2).first->second;
  for (;;) {
    const std::string number = std::to_string(next++);
    if (number.size() >= length_) {
      // Every shorter number is taken (more marks than a race has): the number alone, as long as
      // the length allows, else the cut name stays shared.
      if (number.size() > length_) return base;
      if (taken_.count(number) == 0) return number;
      continue;
    }
    // A short name keeps itself whole and readable ("W1-2"); a long one gives way ("WINDW2").
    std::string candidate = base.size() + 1 + number.size() <= length_ && base != "WP"
                                ? base + "-" + number
                                : base.substr(0, std::min(base.size(), length_ - number.size())) + number;
    if (taken_.count(candidate) == 0) return candidate;
  }
}

void NameTable::set_length(std::size_t length) {
  std::lock_guard lock(mutex_);
  length_ = std::clamp(length, MIN_NAME_LENGTH, MAX_NAME_LENGTH);
  by_mark_.clear();
  taken_.clear();
  next_number_.clear();
}

std::size_t NameTable::length() const {
  std::lock_guard lock(mutex_);
  return length_;
}

void NameTable::reset() {
  std::lock_guard lock(mutex_);
  by_mark_.clear();
  taken_.clear();
  next_number_.clear();
}

}  // namespace quaymark::nmea
