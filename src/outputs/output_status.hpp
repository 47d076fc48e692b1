// What an output says of itself from its own threads: a text and how it reads. The faces show the
// text as it is and take its colour from the tone, never from the wording.
#pragma once

#include "text/status_text.hpp"

namespace quaymark {

// An output's status is a status like any other's.
using OutputStatus = StatusText;

}  // namespace quaymark
