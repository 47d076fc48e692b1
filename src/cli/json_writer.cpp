#include "cli/json_writer.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "text/real_text.hpp"
#include "text/utf8.hpp"

namespace quaymark::cli {

namespace {

namespace json = boost::json;

// `items` between `open` and `close`, separated by commas, each written by `write_item`.
template <typename Items, typename WriteItem>
void write_list(std::string& out, char open, const Items& items, char close, WriteItem write_item) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write_item(item);
  }
  out += close;
}

// A JSON string that a terminal shows as it is: bad UTF-8 replaced, and DEL and the C1 controls
// (which the JSON writer leaves as they are) written as \u escapes like the C0 ones.
void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::string written = json::serialize(json::string(text::replace_bad_utf8(std::string(text))));
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto c = static_cast<unsigned char>(written[i]);
    unsigned control = 0x100;
    if (c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < written.size() && static_cast<unsigned char>(written[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(written[++i]);
    }
    if (control == 0x100) {
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      out += hex[control >> 4];
      out += hex[control & 0xF];
    }
  }
}

void write_value(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::double_: {
      double d = value.get_double();
      out += std::isfinite(d) ? text::shortest_real(d) : std::string("null");
      return;
    }
    case json::kind::array:
      write_list(out, '[', value.get_array(), ']',
                 [&](const json::value& element) { write_value(out, element); });
      return;
    case json::kind::object:
      write_list(out, '{', value.get_object(), '}', [&](const json::key_value_pair& entry) {
        write_string(out, entry.key());
        out += ':';
        write_value(out, entry.value());
      });
      return;
    case json::kind::string:
      write_string(out, value.get_string());
      return;
    default:
      out += json::serialize(value);
      return;
  }
}

}  // namespace

std::string write_json(const json::value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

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
