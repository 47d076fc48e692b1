// A local secure WebSocket server on BoringSSL that sends its certificate compressed with brotli
// (RFC 8879) to a client that offers it. Started by the tests: it prints "port N" on its standard
// output, tells each client in a text message whether its certificate went out compressed, and
// ends when its standard input does. Arguments: the certificate chain and the key (PEM).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <brotli/encode.h>
#include <openssl/ssl.h>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/child_process.hpp"
#include "platform/quiet_includes_end.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Set by the compression hook for the connection being served (one at a time).
std::atomic<bool> compressed{false};

int compress_brotli(SSL*, CBB* out, const std::uint8_t* in, std::size_t in_len) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in_len);
  std::uint8_t* data = nullptr;
  if (size == 0 || !CBB_reserve(out, &data, size)) return 0;
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in_len, in,
                             &size, data) ||
      !CBB_did_write(out, size)) {
    return 0;
  }
  compressed = true;
  return 1;
}

void serve(tcp::acceptor& acceptor, asio::ssl::context& tls) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec) return;
    compressed = false;
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls);
    ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
    if (ec) continue;
    ws.accept(ec);
    if (ec) continue;
    ws.text(true);
    const std::string note = std::string("certificate compressed: ") + (compressed ? "yes" : "no");
    ws.write(asio::buffer(note), ec);
    beast::flat_buffer buffer;
    ws.read(buffer, ec);  // until the client closes
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CERTIFICATE_CHAIN KEY\n", argv[0]);
    return 2;
  }
  quaymark::prepare_binary_stdio();
  asio::io_context ioc;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(argv[1]);
  tls.use_private_key_file(argv[2], asio::ssl::context::pem);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
  SSL_CTX_add_cert_compression_alg(tls.native_handle(), TLSEXT_cert_compression_brotli, compress_brotli,
                                   nullptr);
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string line = "port " + std::to_string(acceptor.local_endpoint().port()) + "\n";
  quaymark::write_standard_output(line.data(), line.size());
  std::thread server([&] { serve(acceptor, tls); });
  server.detach();
  char chunk[256];
  while (quaymark::read_standard_input(chunk, sizeof chunk) > 0) {
  }
  return 0;
}
