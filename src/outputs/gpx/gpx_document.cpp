#include "outputs/gpx/gpx_document.hpp"

#include "text/real_text.hpp"
#include "text/utf8.hpp"
#include "version.hpp"

namespace quaymark {

namespace {

// Decimals of a degree: a tenth of a millimetre on the ground.
constexpr int DEGREE_DECIMALS = 8;

// The schema wants a longitude below 180: the meridian of 180 (and what rounds to it) is written
// as -180, which is the same line.
std::string longitude_text(double lon) {
  std::string text = text::fixed_real(lon, DEGREE_DECIMALS);
  if (text == text::fixed_real(180.0, DEGREE_DECIMALS)) text = text::fixed_real(-180.0, DEGREE_DECIMALS);
  return text;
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
    const text::Utf8Char c = text::decode_utf8(name, i);
    if (c.valid && allowed_in_xml(c.code)) {
      switch (c.code) {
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
          out.append(name.substr(i, c.length));
      }
    }
    i += c.length;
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
  out += R"(<gpx version="1.1" creator=")";
  out += GPX_CREATOR;
  out += R"(" xmlns="http://www.topografix.com/GPX/1/1">)";
  out += line_end;
  for (const GpxWaypoint& m : marks) {
    out += R"(  <wpt lat=")";
    out += text::fixed_real(m.lat, DEGREE_DECIMALS);
    out += R"(" lon=")";
    out += longitude_text(m.lon);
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

}  // namespace quaymark
