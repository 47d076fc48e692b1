// StatusText: what a part running on its own thread says of itself (the feed, an output): a text
// and how it reads. The faces show the text as it is and take its colour from the tone, never
// from the wording.
#pragma once

#include <string>

namespace quaymark {

enum class StatusTone {
  good,     // working as asked, or working again
  waiting,  // on its way: a name being resolved, a connection being made, an answer to come
  problem,  // something did not go out or did not come, but the part itself is as asked
  error,    // the part itself fails: its status says why until it works again
};

struct StatusText {
  StatusTone tone = StatusTone::good;
  std::string text;
  bool operator==(const StatusText&) const = default;
  // A problem or an error: the faces show it as a failure.
  bool is_failure() const { return tone == StatusTone::problem || tone == StatusTone::error; }
};

}  // namespace quaymark
