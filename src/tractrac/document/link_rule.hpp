// The link rule: which race document a pasted link names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quaymark {

// The document link in a pasted viewer link or document link, or nothing.
std::optional<std::string> parse_tractrac_url(std::string_view url);

}  // namespace quaymark
