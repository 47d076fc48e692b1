// Names for parameterised test rows, made from their descriptions.
#pragma once

#include <cctype>
#include <string>

namespace quaymark::test {

// A test name from a row's description: its letters and digits, words joined by "_".
inline std::string row_name(const char* what) {
  std::string name;
  for (const char* c = what; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

}  // namespace quaymark::test
