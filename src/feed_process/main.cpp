// quaymark-feed: the live feed's WebSocket connection with Chrome 120's TLS fingerprint
// (BoringSSL), started by the program for each connection and spoken to over standard input and
// output. Not meant to be run by hand.
#include <cstdio>
#include <string_view>

#include "feed_process/feed_relay.hpp"
#include "platform/child_process.hpp"
#include "tractrac/feed/feed_protocol.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::printf("%s\n", quaymark::feed_protocol::ready_text().c_str());
    return 0;
  }
  if (argc > 1) {
    std::fprintf(
        stderr,
        "usage: %s (started by quaymark-lite and quaymark-cli; speaks on its standard input and output)\n",
        argv[0]);
    return 2;
  }
  quaymark::prepare_binary_stdio();
  return quaymark::run_feed_relay();
}
