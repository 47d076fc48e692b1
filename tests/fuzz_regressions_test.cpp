// Inputs the fuzz targets found faults with, kept as tests: each reads its minimised input from
// tests/fuzz/regressions/<target>/ and checks what the program must do with it.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "settings/settings_json.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/feed/record_decoder.hpp"

namespace {

namespace json = boost::json;

std::string kept_input(const std::string& target, const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(QM_FUZZ_REGRESSIONS_DIR) / target / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing kept input " << path;
  std::string bytes(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct Delivered {
  std::string id;
  double lat;
  double lon;
};

std::vector<Delivered> decode_text(const std::string& text) {
  std::vector<Delivered> out;
  quaymark::_handle_text_message(
      text, [&](std::string_view id, double lat, double lon, std::optional<std::uint64_t>) {
        out.push_back({std::string(id), lat, lon});
      });
  return out;
}

// The JSON reader reads a number beyond the range of a real (7e388, 1e400) as an infinity, and a
// zero with such an exponent (0e400) as NaN; neither is a position.
TEST(FuzzRegressionDecoder, KeptInputWithAnInfiniteCoordinateDeliversNothing) {
  // The fuzzer's input starts with the byte that picks a text payload.
  const std::string input = kept_input("fuzz_decoder", "infinite_json_coordinate.txt");
  ASSERT_FALSE(input.empty());
  EXPECT_TRUE(decode_text(input.substr(1)).empty());
}

TEST(FuzzRegressionDecoder, CoordinatesOutsideTheRealsAreNoNumbers) {
  struct Case {
    const char* what;
    const char* payload;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"longitude too large", R"([{"id": "a", "x": 1e400, "y": 1}, {"id": "b", "x": 1, "y": 2}])", {"b"}},
      {"latitude too small",
       R"({"items": [{"id": "a", "x": 1, "y": -1e400}], "uuid": "s", "x": 3, "y": 4})",
       {"s"}},
      {"zero with a huge exponent", R"([{"id": "a", "x": 0e400, "y": 1}])", {}},
      {"largest real still counts", R"([{"id": "a", "x": 1.7976931348623157e308, "y": 0}])", {"a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    for (const Delivered& d : decode_text(c.payload)) {
      EXPECT_TRUE(std::isfinite(d.lat) && std::isfinite(d.lon)) << c.what;
      ids.push_back(d.id);
    }
    EXPECT_EQ(ids, c.ids) << c.what;
  }
}

TEST(FuzzRegressionRaceDocument, KeptInputWithAnInfiniteCoordinateLeavesItUnset) {
  const json::value doc =
      quaymark::parse_race_json(kept_input("fuzz_race_document", "infinite_document_coordinate.json"));
  const quaymark::MarkMap marks = quaymark::extract_marks(doc);
  ASSERT_EQ(marks.size(), 1U);
  EXPECT_FALSE(marks.entries().front().second->lon.has_value());
}

TEST(FuzzRegressionRaceDocument, CoordinatesOutsideTheRealsFallBackToTheNextSource) {
  struct Case {
    const char* what;
    const char* item;
    std::optional<double> lat;
    std::optional<double> lon;
  };
  const std::vector<Case> cases = {
      {"infinite x, then lat/lng on the item",
       R"({"uuid": "p", "positions": [{"x": 1e400, "y": 2}], "lat": 60, "lng": 5})", 60.0, 5.0},
      {"x read, infinite y: the latitude comes from later",
       R"({"uuid": "p", "x": 5, "y": -1e999, "lat": 61})", 61.0, 5.0},
      // Boost.JSON 1.81 read 0e400 as NaN; it is zero, correctly rounded.
      {"0e400 is a latitude of zero", R"({"uuid": "p", "target_position": {"lat": 0e400, "lon": 4}})", 0.0,
       4.0},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"mapItems": [{"positionedItems": [)") + c.item + "]}]}";
    const quaymark::MarkMap marks = quaymark::extract_marks(quaymark::parse_race_json(text));
    ASSERT_EQ(marks.size(), 1U) << c.what;
    const quaymark::TracTracMark& mark = *marks.entries().front().second;
    EXPECT_EQ(mark.lat, c.lat) << c.what;
    EXPECT_EQ(mark.lon, c.lon) << c.what;
  }
}

// Members the program does not use must survive every save unchanged. Boost.JSON 1.81's own
// conversion reads some 17-digit reals one unit in the last place off and 0e400 as NaN (which the
// writer writes as null), so a reader relying on it changed such members at the first save.
TEST(FuzzRegressionSettings, RealsSurviveASaveUnchanged) {
  struct Case {
    const char* what;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"the kept input", kept_input("fuzz_settings", "real_one_unit_off")},
      {"a 17-digit real, as the writer lays it out", "{\n  \"extra\": 1.5666666666666667\n}"},
  };
  for (const Case& c : cases) {
    const json::object once = quaymark::parse_settings(c.file);
    const std::string written = quaymark::format_settings(once);
    EXPECT_EQ(quaymark::parse_settings(written), once) << c.what;
    EXPECT_EQ(quaymark::format_settings(quaymark::parse_settings(written)), written) << c.what;
  }
  const json::object zero = quaymark::parse_settings(R"({"extra": 0e400})");
  ASSERT_TRUE(zero.contains("extra"));
  EXPECT_TRUE(zero.at("extra").is_number() && zero.at("extra").to_number<double>() == 0.0);
}

}  // namespace
