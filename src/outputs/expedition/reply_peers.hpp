// Which senders' datagrams count as Expedition's replies.
#pragma once

#include <vector>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/ip/address.hpp>

#include "platform/quiet_includes_end.hpp"

namespace quaymark::expedition {

// Whether the host's addresses put Expedition on this machine (a loopback address among them).
bool host_is_local(const std::vector<boost::asio::ip::address>& host_addresses);

// A reply counts when it comes from one of the host's addresses. Expedition on this machine may
// answer from any of the machine's own addresses, so for a local host every loopback address and
// every address in `local_addresses` counts too. Anything else is a stranger. IPv4 addresses
// written as IPv6 (::ffff:a.b.c.d) compare as IPv4.
bool reply_counts(const std::vector<boost::asio::ip::address>& host_addresses,
                  const std::vector<boost::asio::ip::address>& local_addresses,
                  const boost::asio::ip::address& sender);

}  // namespace quaymark::expedition
