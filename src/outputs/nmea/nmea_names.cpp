#include "outputs/nmea/nmea_names.hpp"

#include <algorithm>
#include <vector>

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

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_vowel(char c) {
  return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U';
}

// One run of a name's letters, of its digits, or of its other signs, upper-cased.
struct Part {
  enum Kind { letters, digits, signs } kind;
  std::string text;
};

Part::Kind kind_of(char c) {
  if (is_digit(c)) return Part::digits;
  return is_letter(c) ? Part::letters : Part::signs;
}

// The display name as clean_field keeps it, upper-cased, in runs; a blank (ASCII or wide) ends a
// run even between two of one kind, so "Mark 1 2" keeps two numbers.
std::vector<Part> parts_of(std::string_view text) {
  std::vector<Part> parts;
  bool broken = true;
  const auto add = [&](std::string_view ascii) {
    for (char c : ascii) {
      if (c <= ' ') {
        broken = true;  // blanks and control characters: dropped, and they part words
        continue;
      }
      if (c >= '\x7F' || reserved(c)) continue;
      const Part::Kind kind = kind_of(c);
      if (broken || parts.back().kind != kind) parts.push_back({kind, {}});
      broken = false;
      parts.back().text += upper(c);
    }
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const text::Utf8Char c = text::decode_utf8(text, pos);
    const std::string_view raw = text.substr(pos, c.length);
    pos += c.length;
    if (!c.valid) continue;
    if (c.code < 0x80) {
      add(raw);
      continue;
    }
    const std::string_view ascii = text::ascii_form(c.code);
    if (ascii == "_") {
      broken = true;  // a wide or non-breaking blank
    } else if (ascii != "?") {
      add(ascii);
    }
  }
  return parts;
}

std::size_t joined_size(const std::vector<Part>& parts) {
  std::size_t size = 0;
  for (const auto& part : parts) size += part.text.size();
  return size;
}

std::string joined(const std::vector<Part>& parts) {
  std::string out;
  for (const auto& part : parts) out += part.text;
  return out;
}

// The name in at most `length` characters. A name that fits is kept as it is. A longer one gives
// up, until it fits: its signs; the inner vowels of each word but the last; then letters from the
// ends of words, middle words first, then the longest of the first and last word. Numbers are
// never cut while letters can give way, so "Windward 1" and "Windward 3" stay 1 and 3, and the
// last word stays as long as it can, so "… East" and "… West" stay apart.
std::string shortened(std::vector<Part> parts, std::size_t length) {
  if (joined_size(parts) <= length) return joined(parts);
  std::erase_if(parts, [](const Part& part) { return part.kind == Part::signs; });
  std::vector<std::size_t> words;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].kind == Part::letters) words.push_back(i);
  }
  std::size_t size = joined_size(parts);
  for (std::size_t w = 0; w + 1 < words.size() && size > length; ++w) {
    std::string& text = parts[words[w]].text;
    const auto inner = std::remove_if(text.begin() + 1, text.end(), is_vowel);
    size -= static_cast<std::size_t>(text.end() - inner);
    text.erase(inner, text.end());
  }
  const auto longest = [&](std::size_t from, std::size_t to) -> Part* {
    Part* found = nullptr;
    for (std::size_t w = from; w < to; ++w) {
      Part& part = parts[words[w]];
      if (part.text.size() > 1 && (!found || part.text.size() > found->text.size())) found = &part;
    }
    return found;
  };
  while (size > length && !words.empty()) {
    Part* cut = words.size() > 2 ? longest(1, words.size() - 1) : nullptr;
    if (!cut) {
      Part& first = parts[words.front()];
      Part& last = parts[words.back()];
      if (first.text.size() > 1 && first.text.size() >= last.text.size()) {
        cut = &first;
      } else if (last.text.size() > 1) {
        cut = &last;
      } else {
        break;
      }
    }
    cut->text.pop_back();
    --size;
  }
  std::string name = joined(parts);
  if (name.size() <= length) return name;
  // Letters alone cannot make room: the head gives way to a trailing number that fits.
  const std::string& tail = parts.back().text;
  if (parts.back().kind == Part::digits && tail.size() < length) {
    return name.substr(0, length - tail.size()) + tail;
  }
  return name.substr(0, length);
}

// The first numbered form of `parts` (shortened to `base`) that `taken` does not hold, counting on
// from `next`.
std::string numbered(const std::vector<Part>& parts, const std::string& base, bool dash, std::size_t length,
                     const std::unordered_set<std::string>& taken, std::size_t& next) {
  for (;;) {
    const std::string number = std::to_string(next++);
    if (number.size() >= length) {
      // Every shorter number is taken (more marks than a race has): the number alone, as long as
      // the length allows, else the cut name stays shared.
      if (number.size() > length) return base;
      if (taken.count(number) == 0) return number;
      continue;
    }
    // A number after a dash reads as a count, never as the name's own: "WIND-2" is the second
    // "Windward", where "WINDW2" would read as "Windward 2".
    const std::string suffix = dash && number.size() + 1 < length ? "-" + number : number;
    const std::string candidate = shortened(parts, length - suffix.size()) + suffix;
    if (taken.count(candidate) == 0) return candidate;
  }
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
      if (ascii != "?" && ascii != "_") append_kept(out, ascii);
    }
  }
  return out;
}

NameTable::NameTable(std::size_t length) : length_(std::clamp(length, MIN_NAME_LENGTH, MAX_NAME_LENGTH)) {}

std::string NameTable::name_of(const std::string& mark_id, std::string_view display_name) {
  std::lock_guard lock(mutex_);
  if (auto found = by_mark_.find(mark_id); found != by_mark_.end()) return found->second;
  const std::vector<Part> parts = parts_of(display_name);
  const std::string base = shortened(parts, length_);
  std::string name;
  if (base.empty()) {
    // Counted from 1 ("WP1"), under a key no name has.
    name = numbered({{Part::letters, "WP"}}, "WP", false, length_, taken_,
                    next_number_.try_emplace("", 1).first->second);
  } else if (taken_.count(base) == 0) {
    name = base;
  } else {
    name = numbered(parts, base, true, length_, taken_, next_number_.try_emplace(base, 2).first->second);
  }
  taken_.insert(name);
  by_mark_.emplace(mark_id, name);
  return name;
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
