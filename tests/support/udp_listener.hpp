// A real UDP peer on 127.0.0.1 that stands in for Expedition in tests: it records what it receives
// and can answer.
//
//   quaymark::test::UdpListener expedition;              // bound to 127.0.0.1, ephemeral port
//   auto link = ExpeditionUDP::create("127.0.0.1", expedition.port(), ...);
//   link->send_heartbeat();
//   ASSERT_TRUE(expedition.wait_for_count(1));             // waits up to 5 s by default
//   EXPECT_EQ(expedition.datagrams()[0].bytes, "#S,HEARTBEAT*04\r\n");
//   expedition.send_to(rx_port, "#ACK,1\r\n");            // a reply from the listener's socket
//   UdpListener::send_from("127.0.0.2", rx_port, "x");     // a datagram from another address
//
// Received datagrams are kept whole (every byte, up to 64 KiB) with their sender, in order of
// arrival. All members may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quaymark::test {

struct UdpDatagram {
  std::string bytes;
  std::string from_address;  // dotted IPv4 address of the sender
  std::uint16_t from_port = 0;
};

class UdpListener {
 public:
  // Binds `address` (default 127.0.0.1) on an ephemeral port and starts receiving on a thread of
  // its own. Throws std::runtime_error when the address cannot be bound. The socket does not set
  // the reuse-address option, so while the listener lives no other socket can bind its port
  // (the way to hold a port "taken"); once it is destroyed the port is free again.
  explicit UdpListener(const std::string& address = "127.0.0.1");
  ~UdpListener();  // stops receiving and closes the socket
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  std::uint16_t port() const;
  const std::string& address() const;

  // Waits until at least `count` datagrams arrived in all (since the start or the last clear);
  // true when they did before the time-out.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until a datagram whose bytes equal `bytes` arrived; true when it did in time.
  bool wait_for_bytes(std::string_view bytes,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<UdpDatagram> datagrams() const;
  std::size_t count() const;
  void clear();

  // Sends one datagram from the listener's own socket (so its source is address():port()) to
  // `to_address`:`to_port`. Throws std::runtime_error when the send fails.
  void send_to(std::uint16_t to_port, std::string_view bytes, const std::string& to_address = "127.0.0.1");

  // Sends one datagram from a fresh socket bound to `from_address` (for example 127.0.0.2, a
  // sender that is not the peer) and returns the source port it used. Throws on failure.
  static std::uint16_t send_from(const std::string& from_address, std::uint16_t to_port,
                                 std::string_view bytes, const std::string& to_address = "127.0.0.1");

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The machine's own IPv4 address that is not a loopback address (the source the system picks
// toward the outside), or "" when there is none.
std::string non_loopback_local_address();

}  // namespace quaymark::test
