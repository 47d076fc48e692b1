// A WebSocket peer on 127.0.0.1 for tests that completes the upgrade, reads the feed's ten
// subscriptions, writes the start of a binary frame and closes the TCP connection in the middle of it.
// Or it writes any bytes it is given (a broken frame, a close frame) and then hangs: it keeps the
// connection and never reads or writes again, so pings and a close handshake go unanswered.
//
//   quaymark::test::CutFrameServer cut;                  // listening at once, own thread
//   feed_addresses.push_back(cut.url("/feed"));          // "ws://127.0.0.1:<port>/feed"
//   ...
//   cut.connections();                                   // upgrades completed so far
//
//   quaymark::test::CutFrameServer bad(std::string("\x88\x02\x03\xe8"), CutFrameServer::End::hang);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quaymark::test {

class CutFrameServer {
 public:
  // Every connection gets a frame header announcing `announced` payload bytes, then only `sent`
  // of them (sent < announced), then the end of the TCP connection without a close frame.
  explicit CutFrameServer(std::size_t announced = 64, std::size_t sent = 20);

  // What the peer does once its bytes are out.
  enum class End {
    drop,  // close the TCP connection without a close frame
    hang,  // keep the TCP connection and never read or write again
  };
  // Every connection gets `bytes` as they are, straight to the socket, once the client has sent
  // `messages_first` messages (0: at once after the upgrade), then ends as `end` says.
  CutFrameServer(std::string bytes, End end, int messages_first = 10);
  ~CutFrameServer();
  CutFrameServer(const CutFrameServer&) = delete;
  CutFrameServer& operator=(const CutFrameServer&) = delete;

  std::uint16_t port() const;
  std::string url(std::string_view path = "/") const;
  std::size_t connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quaymark::test
