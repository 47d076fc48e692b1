// Sentences sent before the host name resolved, waiting to go out in the order they were sent.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace quaymark::expedition {

class HeldSentences {
 public:
  // A name lookup takes a moment, not minutes: a course and a heartbeat fit many times over.
  static constexpr std::size_t LIMIT = 64;

  struct Sentence {
    std::string framed;  // as it goes on the wire, CR LF included
    std::string shown;   // as the console shows it
  };

  // False (and nothing kept) when LIMIT sentences wait already.
  bool hold(Sentence sentence);
  // The one waiting longest, or nullopt when none waits.
  std::optional<Sentence> take_first();
  // How many waited; none waits afterwards.
  std::size_t drop_all();
  std::size_t size() const { return waiting_.size(); }

 private:
  std::deque<Sentence> waiting_;
};

}  // namespace quaymark::expedition
