// IdMap: a hash map keyed by mark id that is looked up by view, without a copy of the id.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quaymark {

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

template <class Value>
using IdMap = std::unordered_map<std::string, Value, IdHash, std::equal_to<>>;

}  // namespace quaymark
