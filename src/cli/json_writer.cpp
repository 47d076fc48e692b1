#include "cli/json_writer.hpp"

#include <cmath>
#include <utility>

#include "text/real_text.hpp"
#include "text/utf8.hpp"

namespace quaymark::cli {

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!empty_.empty()) {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  empty_.push_back(true);
}

void JsonWriter::end_object() {
  out_ += '}';
  empty_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  empty_.push_back(true);
}

void JsonWriter::end_array() {
  out_ += ']';
  empty_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  before_value();
  write_text(name);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::text(std::string_view value) {
  before_value();
  write_text(value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::count(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::real(std::optional<double> value) {
  before_value();
  out_ += value && std::isfinite(*value) ? text::shortest_real(*value) : std::string("null");
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

// The escapes of Boost.JSON's writer (which write_json uses), and DEL and the C1 controls, which
// it leaves as they are, written as \u escapes too.
void JsonWriter::write_text(std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string repaired;
  if (text::first_bad_utf8(value)) {
    repaired = text::replace_bad_utf8(std::string(value));
    value = repaired;
  }
  auto escape = [&](unsigned code) {
    out_ += "\\u00";
    out_ += hex[code >> 4];
    out_ += hex[code & 0xF];
  };
  out_ += '"';
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"':
        out_ += "\\\"";
        continue;
      case '\\':
        out_ += "\\\\";
        continue;
      case '\b':
        out_ += "\\b";
        continue;
      case '\f':
        out_ += "\\f";
        continue;
      case '\n':
        out_ += "\\n";
        continue;
      case '\r':
        out_ += "\\r";
        continue;
      case '\t':
        out_ += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
      escape(static_cast<unsigned char>(value[++i]));  // C1 controls U+0080..U+009F
    } else {
      out_ += static_cast<char>(c);
    }
  }
  out_ += '"';
}

}  // namespace quaymark::cli
