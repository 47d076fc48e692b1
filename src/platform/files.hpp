// File calls that differ between systems.
#pragma once

#include <cstdio>

namespace quaymark {

// Flushes the stream and asks the system to put the file's bytes on disk; false when either fails.
bool flush_to_disk(std::FILE* file);

}  // namespace quaymark
