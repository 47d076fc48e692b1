// The addresses of this machine's own network interfaces, as the system lists them now.
#pragma once

#include <vector>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/ip/address.hpp>

#include "platform/quiet_includes_end.hpp"

namespace quaymark {

// Every IPv4 and IPv6 address assigned to an interface of this machine (loopback included), in
// the system's order, without repeats. Empty when the system cannot list them.
std::vector<boost::asio::ip::address> local_interface_addresses();

}  // namespace quaymark
