// What an output says of itself from its own threads: a text and how it reads. The faces show the
// text as it is and take its colour from the tone, never from the wording.
#pragma once

#include <string>

namespace quaymark {

enum class StatusTone {
  good,     // working as asked, or working again
  waiting,  // on its way: a name being resolved, an answer still to come
  problem,  // something did not go out, but the output itself is as asked
  error,    // the output itself fails: its status says why until it works again
};

struct OutputStatus {
  StatusTone tone = StatusTone::good;
  std::string text;
  bool operator==(const OutputStatus&) const = default;
};

}  // namespace quaymark
