#include "platform/local_addresses.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#ifdef _WIN32
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace quaymark {

namespace {

namespace ip = boost::asio::ip;

// One interface address in the system's socket-address form; nullopt for other families.
std::optional<ip::address> from_sockaddr(const sockaddr* raw) {
  if (raw == nullptr) return std::nullopt;
  if (raw->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, raw, sizeof v4);
    ip::address_v4::bytes_type bytes{};
    std::memcpy(bytes.data(), &v4.sin_addr, bytes.size());
    return ip::address(ip::address_v4(bytes));
  }
  if (raw->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, raw, sizeof v6);
    ip::address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    return ip::address(ip::address_v6(bytes, v6.sin6_scope_id));
  }
  return std::nullopt;
}

void add_once(std::vector<ip::address>& addresses, const std::optional<ip::address>& address) {
  if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
    addresses.push_back(*address);
  }
}

}  // namespace

#ifdef _WIN32

std::vector<ip::address> local_interface_addresses() {
  std::vector<ip::address> addresses;
  constexpr ULONG FLAGS = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between the size query and the call; a few tries cover that.
  ULONG size = 16 * 1024;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto buffer = std::make_unique<unsigned char[]>(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    ULONG result = GetAdaptersAddresses(AF_UNSPEC, FLAGS, nullptr, first, &size);
    if (result == ERROR_BUFFER_OVERFLOW) continue;
    if (result != NO_ERROR) return addresses;
    for (auto* adapter = first; adapter != nullptr; adapter = adapter->Next) {
      for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
        add_once(addresses, from_sockaddr(unicast->Address.lpSockaddr));
      }
    }
    return addresses;
  }
  return addresses;
}

#else

std::vector<ip::address> local_interface_addresses() {
  std::vector<ip::address> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    add_once(addresses, from_sockaddr(entry->ifa_addr));
  }
  return addresses;
}

#endif

}  // namespace quaymark
