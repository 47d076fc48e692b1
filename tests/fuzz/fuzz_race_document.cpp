// The race document readers on arbitrary text: parse, then every reader, never a crash. The parse
// takes what Boost.JSON's parser takes (the load's rule before simdjson read documents) and numbers
// with exponents beyond 32 bits, which Boost.JSON refused; its tree is Boost.JSON's but for reals
// that Boost.JSON 1.81 reads a unit or two off.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <boost/json.hpp>

#include "fuzz/fuzz_checks.hpp"
#include "tractrac/document/document_tree.hpp"
#include "tractrac/document/race_document.hpp"

namespace {

namespace json = boost::json;

using quaymark::fuzz::require;

// Two reals as the same number: equal, or a few units in the last place apart; Boost.JSON's NaN
// for a zero with a huge exponent is zero.
bool same_real(double boost_read, double exact) {
  if (std::isnan(boost_read)) return exact == 0.0;
  if (boost_read == exact) return true;
  // Next to the largest real, one unit off is an infinity.
  if (std::isinf(boost_read) || std::isinf(exact)) {
    const double largest = std::numeric_limits<double>::max();
    return std::signbit(boost_read) == std::signbit(exact) &&
           (std::fabs(boost_read) == largest || std::fabs(exact) == largest);
  }
  double step = exact;
  for (int i = 0; i < 4; ++i) step = std::nextafter(step, boost_read);
  return (boost_read >= exact && boost_read <= step) || (boost_read <= exact && boost_read >= step);
}

// The trees are the same but for the reals.
bool same_tree(const json::value& boost_read, const json::value& exact) {
  if (boost_read.is_double() && exact.is_double())
    return same_real(boost_read.get_double(), exact.get_double());
  if (boost_read.kind() != exact.kind()) return false;
  if (const json::array* array = boost_read.if_array()) {
    const json::array& other = exact.get_array();
    if (array->size() != other.size()) return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (!same_tree((*array)[i], other[i])) return false;
    }
    return true;
  }
  if (const json::object* object = boost_read.if_object()) {
    const json::object& other = exact.get_object();
    if (object->size() != other.size()) return false;
    auto a = object->begin();
    auto b = other.begin();
    for (; a != object->end(); ++a, ++b) {
      if (a->key() != b->key() || !same_tree(a->value(), b->value())) return false;
    }
    return true;
  }
  return boost_read == exact;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::error_code boost_error;
  const json::value boost_read = json::parse(text, boost_error);

  std::optional<quaymark::RaceDocument> parsed;
  try {
    parsed.emplace(quaymark::RaceDocument::parse(text));
  } catch (const quaymark::FetchError& error) {
    // The failure text goes to the status line: readable, whatever bytes the body held.
    require(*error.what() != '\0', "a parse failure says why");
    require(quaymark::fuzz::is_valid_utf8(error.what()), "a parse failure text is UTF-8");
    require(static_cast<bool>(boost_error), "what Boost.JSON takes parses");
    return 0;
  }
  // Boost.JSON refused exponents beyond 32 bits; such a number is read as its value now (zero, or
  // an infinity), which is the one difference allowed.
  require(!boost_error || boost_error == json::error::exponent_overflow,
          "what Boost.JSON refuses does not parse, but for a long exponent");
  require(quaymark::fuzz::is_valid_utf8(text), "only UTF-8 bodies parse");
  const quaymark::RaceDocument& doc = *parsed;
  if (!boost_error) {
    require(same_tree(boost_read, quaymark::tree::to_boost(quaymark::tree::root_of(doc))),
            "the tree is the one Boost.JSON reads");
  }

  const quaymark::MarkMap marks = quaymark::extract_marks(doc);
  for (const auto& [uuid, mark] : marks) {
    require(!uuid.empty() && mark && mark->uuid == uuid, "a mark is filed under its own non-empty uuid");
    require(!mark->display_name.empty() && !mark->parent_name.empty(), "a mark always has names");
    if (mark->lat) require(std::isfinite(*mark->lat), "a document latitude is a usable number");
    if (mark->lon) require(std::isfinite(*mark->lon), "a document longitude is a usable number");
  }

  const quaymark::BoatMap boats = quaymark::extract_boats(doc);
  for (const auto& [uuid, boat] : boats) require(!uuid.empty() && boat.uuid == uuid, "a boat is its uuid");
  require(quaymark::count_boats(doc) == boats.size(), "the count of boats is the size of the boat map");

  const quaymark::ClassMap classes = quaymark::extract_classes(doc);
  for (const auto& [id, name] : classes)
    require(!id.empty() && !name.empty(), "a class has an id and a name");

  // The document link alone decides for an archive host, whatever the document holds.
  require(quaymark::is_historical_race(doc, "https://archive.example.org/race.json"), "an archive link");
  (void)quaymark::is_historical_race(doc, "https://example.org/race.json");
  return 0;
}
