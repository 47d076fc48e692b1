/*
 * Names each course by its change number and decides whether a polled route differs from the held
 * one, keeping no state.
 */
#include "forwarding/course_watch.hpp"

namespace quaymark {

std::string course_name(int change_number) {
  if (change_number <= 0) return "TT";
  return "TTChange" + std::to_string(change_number);
}

bool is_course_change(const std::vector<boost::json::value>& held,
                      const std::vector<boost::json::value>& fresh) {
  return !fresh.empty() && fresh != held;
}

}  // namespace quaymark
