// Sizes as failure texts show them, and the one text for memory that ran out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quaymark {

// "64 MB", "1.5 MB", "12 KB", "900 bytes" (binary units, at most one decimal).
std::string size_text(std::size_t bytes);

// "Not enough memory to read the race document (712 MB)."; without the size where it is unknown.
std::string out_of_memory_text(std::optional<std::size_t> document_bytes = std::nullopt);

}  // namespace quaymark
