// The course watch's rules: the names of the courses and what counts as a changed course.
#pragma once

#include <string>
#include <vector>

#include <boost/json.hpp>

namespace quaymark {

// "TT" for the course of a load (change 0), "TTChange" and the number for the n-th change.
std::string course_name(int change_number);

// A new route's control points count as a change when there are some and they differ from the
// held ones (the same values in the same order are equal).
bool is_course_change(const std::vector<boost::json::value>& held,
                      const std::vector<boost::json::value>& fresh);

}  // namespace quaymark
