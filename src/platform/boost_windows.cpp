// Boost.JSON and Boost.URL compiled from their headers, for Windows, where Debian's Boost
// libraries (Linux builds) cannot be linked.
#include "platform/quiet_includes_begin.hpp"

#include <boost/json/src.hpp>
#include <boost/url/src.hpp>

#include "platform/quiet_includes_end.hpp"
