#include "text/quote.hpp"

#include "text/outside.hpp"

namespace quaymark::text {

std::string quoted_name(std::string_view name) {
  bool has_single = name.find('\'') != std::string_view::npos;
  bool has_double = name.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  const char backslashed[] = {'\\', quote};
  std::string out(1, quote);
  append_escaped(out, name, std::string_view(backslashed, sizeof backslashed));
  out += quote;
  return out;
}

}  // namespace quaymark::text
