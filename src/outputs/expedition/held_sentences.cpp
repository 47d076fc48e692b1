/*
 * Keeps a bounded first-in, first-out queue, filled at the back and emptied from the front or all
 * at once.
 */
#include "outputs/expedition/held_sentences.hpp"

#include <utility>

namespace quaymark::expedition {

bool HeldSentences::hold(Sentence sentence) {
  // Refuses the newcomer rather than push out an older sentence.
  if (waiting_.size() >= LIMIT) return false;
  waiting_.push_back(std::move(sentence));
  return true;
}

std::optional<HeldSentences::Sentence> HeldSentences::take_first() {
  if (waiting_.empty()) return std::nullopt;
  Sentence first = std::move(waiting_.front());
  waiting_.pop_front();
  return first;
}

std::size_t HeldSentences::drop_all() {
  const std::size_t count = waiting_.size();
  waiting_.clear();
  return count;
}

}  // namespace quaymark::expedition
