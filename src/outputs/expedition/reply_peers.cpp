/*
 * Decides whether a reply's sender counts as the configured host, by comparing addresses in plain
 * form. When the host is this machine, loopback and its local addresses count too.
 */
#include "outputs/expedition/reply_peers.hpp"

#include <algorithm>

namespace quaymark::expedition {

namespace {

using boost::asio::ip::address;

// An IPv4-mapped IPv6 address does not compare equal to the same IPv4 address, so both sides are
// reduced first.
address plain(const address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

// `wanted` must already be in plain form; only the list's entries are converted here.
bool is_among(const std::vector<address>& addresses, const address& wanted) {
  return std::any_of(addresses.begin(), addresses.end(),
                     [&](const address& a) { return plain(a) == wanted; });
}

}  // namespace

bool host_is_local(const std::vector<address>& host_addresses) {
  return std::any_of(host_addresses.begin(), host_addresses.end(),
                     [](const address& a) { return plain(a).is_loopback(); });
}

bool reply_counts(const std::vector<address>& host_addresses, const std::vector<address>& local_addresses,
                  const address& sender) {
  const address from = plain(sender);
  if (is_among(host_addresses, from)) return true;
  if (!host_is_local(host_addresses)) return false;
  return from.is_loopback() || is_among(local_addresses, from);
}

}  // namespace quaymark::expedition
