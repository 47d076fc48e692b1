#include "tractrac/document/document_parse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "text/utf8.hpp"
#include "tractrac/document/document_arena.hpp"
#include "tractrac/document/document_tree.hpp"
#include "tractrac/document/json_util.hpp"
#include "tractrac/document/race_document.hpp"
#include "tractrac/document/size_text.hpp"

namespace quaymark {

namespace json = boost::json;

namespace {

// As deep as Boost.JSON's parser goes by default, whose failure texts the load has always shown.
constexpr std::size_t MAX_DEPTH = 32;

// Where `offset` stands in `body`, counted as an editor does: line and column from 1.
std::string position_text(std::string_view body, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
    if (body[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
         std::to_string(offset) + ")";
}

// Why the body is refused, as the load says it, or nothing when Boost.JSON's parser takes it. Only
// a failed parse comes here: that parser tells where the fault is, which simdjson does not.
std::optional<std::string> failure_text(std::string_view body) {
  json::monotonic_resource scratch;
  std::array<unsigned char, 4096> stack_buffer{};
  json::parse_options options;
  options.max_depth = MAX_DEPTH;
  json::parser parser(json::storage_ptr(), options, stack_buffer.data(), stack_buffer.size());
  parser.reset(&scratch);
  json::error_code ec;
  std::size_t consumed = parser.write(body.data(), body.size(), ec);
  if (!ec) return std::nullopt;

  // Boost.JSON checks UTF-8 inside texts, and any non-ASCII byte elsewhere is a syntax error; find
  // which of the two it was to say so.
  if (std::optional<std::size_t> bad = text::first_bad_utf8(body)) {
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(body[*bad])));
    return "The race document is not valid UTF-8: byte " + std::string(hex.data()) + " at " +
           position_text(body, *bad) + " cannot be decoded.";
  }
  if (trim_space(body).empty()) return std::string("The race document is empty.");
  return "The race document is not valid JSON: " + ec.message() + " at " + position_text(body, consumed) +
         ".";
}

// simdjson reads up to this far past the end of a body. Filled with blanks, so that what it reads
// there is defined, then cut off again: the bytes stay in the string's spare room.
void pad(std::string& body) {
  const std::size_t size = body.size();
  body.append(simdjson::SIMDJSON_PADDING, ' ');
  body.resize(size);
}

// Parses a padded body into `tree`, at most `depth` levels deep as simdjson counts them.
simdjson::error_code parse_tree(const std::string& body, RaceDocument::Tree& tree, std::size_t depth) {
  if (body.empty()) return simdjson::EMPTY;
  simdjson::dom::parser parser;
  if (simdjson::error_code error = parser.allocate(body.size(), depth)) return error;
  return parser.parse_into_document(tree.dom, body.data(), body.size(), false).error();
}

// --- Numbers beyond simdjson's range ------------------------------------------------------------
// Boost.JSON reads an integer beyond 64 bits as a real and a real beyond the range of a double as
// an infinity; simdjson refuses both. Such a body is parsed again with each of those numbers
// written as 0.0, and their values are put into the tree afterwards, where the n-th number of the
// tree is the n-th number of the text.

// Whether a number token overflows a double rather than underflowing to zero: where its first
// significant digit stands, as a power of ten.
bool overflows(std::string_view token) {
  std::size_t at = token.starts_with('-') ? 1 : 0;
  bool seen_digit = false;
  long long integer_digits = 0;
  long long fraction_zeros = 0;
  bool in_fraction = false;
  for (; at < token.size() && token[at] != 'e' && token[at] != 'E'; ++at) {
    const char c = token[at];
    if (c == '.') {
      in_fraction = true;
    } else if (!seen_digit && c == '0') {
      if (in_fraction) ++fraction_zeros;
    } else if (!seen_digit) {
      seen_digit = true;
      if (!in_fraction) ++integer_digits;
    } else if (!in_fraction) {
      ++integer_digits;
    }
  }
  if (!seen_digit) return false;  // zero, whatever its exponent
  // The power of ten of the first significant digit, before the exponent.
  const long long leading = integer_digits > 0 ? integer_digits - 1 : -(fraction_zeros + 1);
  long long exponent = 0;
  bool negative_exponent = false;
  if (at < token.size()) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) negative_exponent = token[at++] == '-';
    for (; at < token.size(); ++at) exponent = std::min(exponent * 10 + (token[at] - '0'), 1'000'000'000LL);
  }
  return leading + (negative_exponent ? -exponent : exponent) >= 0;
}

// Whether simdjson takes the number token as it is. Asked of simdjson itself, for the few tokens
// that may lie beyond its range: many digits, a long exponent, or beyond 64-bit integers.
bool simdjson_takes(std::string_view token, simdjson::dom::parser& checker) {
  std::size_t digits = 0;
  std::size_t exponent_digits = 0;
  bool in_exponent = false;
  for (char c : token) {
    if (c == 'e' || c == 'E') in_exponent = true;
    if (c >= '0' && c <= '9') ++(in_exponent ? exponent_digits : digits);
  }
  if (digits < 19 && exponent_digits < 3) return true;
  const simdjson::padded_string padded(token);
  return checker.parse(padded).error() == simdjson::SUCCESS;
}

// The value of a number token that simdjson refuses, correctly rounded; nothing when it takes it.
std::optional<double> refused_number(std::string_view token, simdjson::dom::parser& checker) {
  if (simdjson_takes(token, checker)) return std::nullopt;
  double value = 0.0;
  if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc()) return value;
  const bool negative = token.starts_with('-');
  if (overflows(token)) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return negative ? -0.0 : 0.0;
}

struct Widened {
  std::string body;
  std::vector<std::pair<std::size_t, double>> numbers;  // number of the tree, in order, and its value
};

// The body of a document that Boost.JSON takes, with the numbers simdjson refuses written as 0.0.
Widened widen_numbers(std::string_view body) {
  Widened widened;
  widened.body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  simdjson::dom::parser checker;
  std::size_t ordinal = 0;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '"') {
      for (++i; i < body.size() && body[i] != '"'; ++i) {
        if (body[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < body.size() &&
           std::string_view("0123456789+-.eE").find(body[end]) != std::string_view::npos) {
      ++end;
    }
    if (std::optional<double> value = refused_number(body.substr(i, end - i), checker)) {
      widened.body.append(body, copied, i - copied);
      widened.body += "0.0";
      copied = end;
      widened.numbers.emplace_back(ordinal, *value);
    }
    ++ordinal;
    i = end;
  }
  widened.body.append(body, copied, std::string_view::npos);
  return widened;
}

// Puts the values of the widened numbers into the tree. simdjson's tape (its documented layout) holds
// every value in document order, a number as a tagged word followed by its 64 bits.
void restore_numbers(RaceDocument::Tree& tree, const std::vector<std::pair<std::size_t, double>>& numbers) {
  std::uint64_t* tape = tree.dom.tape.get();
  const std::uint64_t end = tape[0] & simdjson::internal::JSON_VALUE_MASK;
  std::size_t ordinal = 0;
  auto next = numbers.begin();
  for (std::uint64_t i = 1; i < end && next != numbers.end(); ++i) {
    const auto type = static_cast<char>(tape[i] >> 56);
    if (type != 'l' && type != 'u' && type != 'd') continue;
    if (ordinal++ == next->first) {
      tape[i] = static_cast<std::uint64_t>('d') << 56;
      tape[i + 1] = std::bit_cast<std::uint64_t>(next->second);
      ++next;
    }
    ++i;  // the number's own word
  }
}

// Depth. simdjson counts a value inside the deepest container as a level of its own, Boost.JSON
// counts containers only. Parsed with simdjson's count of 32, a body is never deeper than Boost.JSON
// allows; what that refuses is parsed again with 33 once Boost.JSON has taken it (32 containers with
// a value in the deepest).

std::unique_ptr<RaceDocument::Tree> parse_or_fail(std::string& body) {
  pad(body);
  auto tree = std::make_unique<RaceDocument::Tree>();
  simdjson::error_code error = parse_tree(body, *tree, MAX_DEPTH);
  if (error == simdjson::SUCCESS) return tree;
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  // Only a body that fails comes here, so the second parse costs nothing on the way of a load.
  if (std::optional<std::string> failure = failure_text(body)) throw FetchError(*failure);
  if (error == simdjson::DEPTH_ERROR) error = parse_tree(body, *tree, MAX_DEPTH + 1);
  if (error == simdjson::NUMBER_ERROR) {
    Widened widened = widen_numbers(body);
    pad(widened.body);
    error = parse_tree(widened.body, *tree, MAX_DEPTH + 1);
    if (error == simdjson::SUCCESS) restore_numbers(*tree, widened.numbers);
  }
  if (error == simdjson::SUCCESS) return tree;
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  // What Boost.JSON takes and simdjson still refuses: no such body is known.
  throw FetchError("The race document is not valid JSON: " + std::string(simdjson::error_message(error)) +
                   ".");
}

// The arena's first block: as large as the text, which every tree but the smallest outgrows, and at
// most one step.
std::size_t first_block_for(std::string_view body) {
  return std::min(body.size() + 4096, document_memory::DocumentArena::largest_step);
}

}  // namespace

RaceDocument::RaceDocument(std::unique_ptr<Tree> tree) : tree_(std::move(tree)) {}
RaceDocument::RaceDocument(RaceDocument&&) noexcept = default;
RaceDocument& RaceDocument::operator=(RaceDocument&&) noexcept = default;
RaceDocument::~RaceDocument() = default;

RaceDocument RaceDocument::parse(std::string body) {
  return parse_in_place(body);
}

RaceDocument RaceDocument::parse_in_place(std::string& body) {
  const std::size_t size = body.size();
  try {
    return RaceDocument(parse_or_fail(body));
  } catch (const std::bad_alloc&) {
    throw FetchError(out_of_memory_text(size));
  }
}

RaceDocument RaceDocument::parse(std::string_view body) {
  std::string copy;
  try {
    copy.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    copy.assign(body);
  } catch (const std::bad_alloc&) {
    throw FetchError(out_of_memory_text(body.size()));
  }
  return parse(std::move(copy));
}

bool RaceDocument::is_object() const {
  return tree::root_of(*this).type() == tree::Type::OBJECT;
}

json::value parse_race_json(std::string_view body) {
  const RaceDocument document = RaceDocument::parse(body);
  try {
    document_memory::DocumentArena* arena = nullptr;
    json::storage_ptr storage =
        json::make_shared_resource<document_memory::DocumentArena>(first_block_for(body), &arena);
    json::value value = tree::to_boost(tree::root_of(document), storage);
    arena->share();
    return value;
  } catch (const std::bad_alloc&) {
    throw FetchError(out_of_memory_text(body.size()));
  }
}

std::shared_ptr<const json::value> parse_race_document(std::string_view body) {
  const RaceDocument document = RaceDocument::parse(body);
  try {
    auto held = std::make_shared<document_memory::HeldDocument>(first_block_for(body));
    held->value = tree::to_boost(tree::root_of(document), held->value.storage());
    held->memory.share();
    return {held, &held->value};
  } catch (const std::bad_alloc&) {
    throw FetchError(out_of_memory_text(body.size()));
  }
}

}  // namespace quaymark
