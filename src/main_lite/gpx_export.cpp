#include "main_lite/gpx_export.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include <QSaveFile>
#include <QString>

#include "main_lite/user_prompts.hpp"

namespace quaymark {

namespace {

constexpr const char* kMessageTitle = "QUAYMARK Lite  v2.1";

void append_coordinate(std::string& out, double value) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 8);
  if (ec == std::errc()) out.append(buf, end);
}

// Length of the UTF-8 sequence at `s[i]` and its code point, or 0 when the bytes there are not
// valid UTF-8 (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool allowed_in_xml(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

// The name as element text: "&", "<" and ">" escaped, every other character kept as it is, and
// characters that no XML 1.0 document may hold (and bytes that are not UTF-8) left out.
void append_name(std::string& out, std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(name, i, cp);
    if (len == 0) {
      ++i;
      continue;
    }
    if (allowed_in_xml(cp)) {
      switch (cp) {
        case U'&':
          out += "&amp;";
          break;
        case U'<':
          out += "&lt;";
          break;
        case U'>':
          out += "&gt;";
          break;
        default:
          out.append(name.substr(i, len));
      }
    }
    i += len;
  }
}

}  // namespace

std::string_view native_line_end() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

std::string build_gpx_document(const std::vector<GpxWaypoint>& marks, std::string_view line_end) {
  std::string out;
  out.reserve(160 + marks.size() * 128);
  out += R"(<?xml version="1.0" encoding="UTF-8"?>)";
  out += line_end;
  out += R"(<gpx version="1.1" creator="QUAYMARK Lite v2.1" xmlns="http://www.topografix.com/GPX/1/1">)";
  out += line_end;
  for (const GpxWaypoint& m : marks) {
    out += R"(  <wpt lat=")";
    append_coordinate(out, m.lat);
    out += R"(" lon=")";
    append_coordinate(out, m.lon);
    out += R"(">)";
    out += line_end;
    out += "    <name>";
    append_name(out, m.name);
    out += "</name>";
    out += line_end;
    out += m.is_static ? "    <type>static</type>" : "    <type>live</type>";
    out += line_end;
    out += "  </wpt>";
    out += line_end;
  }
  out += "</gpx>";
  return out;
}

void export_marks_gpx(QWidget* parent, const std::vector<GpxWaypoint>& marks, UserPrompts& prompts) {
  const QString title = QString::fromUtf8(kMessageTitle);
  if (marks.empty()) {
    prompts.warning(parent, title, QStringLiteral("No marks with positions to export."));
    return;
  }
  const QString path =
      prompts.save_file_name(parent, QStringLiteral("Export marks as GPX"),
                             QStringLiteral("GPX files (*.gpx);;All files (*.*)"), QStringLiteral("gpx"));
  if (path.isEmpty()) return;

  const std::string document = build_gpx_document(marks, native_line_end());
  // QSaveFile writes beside the target and replaces it on commit, so a failed export never
  // leaves a half-written file where an older good one was. Where no file can be made beside it
  // (a writable file in a locked folder) it writes the file in place, as a plain write would.
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  const bool ok = file.open(QIODevice::WriteOnly) &&
                  file.write(document.data(), static_cast<qint64>(document.size())) ==
                      static_cast<qint64>(document.size()) &&
                  file.commit();
  if (!ok) {
    const QString reason = file.errorString();
    file.cancelWriting();
    prompts.error(parent, title, QStringLiteral("Failed to save GPX file:\n") + reason);
    return;
  }
  prompts.information(parent, title,
                      QStringLiteral("Exported %1 mark(s) to:\n%2").arg(QString::number(marks.size()), path));
}

}  // namespace quaymark
