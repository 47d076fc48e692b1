#include "support/client_hello.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <thread>

#include <openssl/sha.h>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "platform/quiet_includes_end.hpp"

namespace quaymark::test {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Reads big-endian numbers and length-prefixed blocks; any overrun makes it fail for good.
class Cursor {
 public:
  explicit Cursor(std::string_view data) : data_(data) {}

  std::uint32_t number(int bytes) {
    if (failed_ || data_.size() < static_cast<std::size_t>(bytes)) return fail();
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value = (value << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(i)]);
    data_.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
  }
  std::string_view block(int length_bytes) {
    const std::uint32_t size = number(length_bytes);
    return take(size);
  }
  std::string_view take(std::size_t size) {
    if (failed_ || data_.size() < size) {
      fail();
      return {};
    }
    std::string_view out = data_.substr(0, size);
    data_.remove_prefix(size);
    return out;
  }
  std::vector<std::uint16_t> u16_list(int length_bytes) {
    Cursor inner(block(length_bytes));
    std::vector<std::uint16_t> out;
    while (!inner.empty() && !inner.failed()) out.push_back(static_cast<std::uint16_t>(inner.number(2)));
    failed_ = failed_ || inner.failed();
    return out;
  }
  std::vector<std::string> names(int length_bytes) {
    Cursor inner(block(length_bytes));
    std::vector<std::string> out;
    while (!inner.empty() && !inner.failed()) out.emplace_back(inner.block(1));
    failed_ = failed_ || inner.failed();
    return out;
  }
  bool empty() const { return data_.empty(); }
  bool failed() const { return failed_; }

 private:
  std::uint32_t fail() {
    failed_ = true;
    return 0;
  }
  std::string_view data_;
  bool failed_ = false;
};

std::string hex4(std::uint16_t v) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

std::string sha256_12(const std::string& text) {
  if (text.empty()) return "000000000000";
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

std::string joined(const std::vector<std::uint16_t>& values) {
  std::string out;
  for (auto v : values) {
    if (!out.empty()) out += ',';
    out += hex4(v);
  }
  return out;
}

std::string two_digits(std::size_t n) {
  char text[3];
  std::snprintf(text, sizeof text, "%02zu", std::min<std::size_t>(n, 99));
  return text;
}

}  // namespace

bool is_grease(std::uint16_t value) {
  return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff);
}

bool ClientHello::has_extension(std::uint16_t type) const {
  return std::find(extensions.begin(), extensions.end(), type) != extensions.end();
}

std::optional<ClientHello> parse_client_hello(std::string_view handshake) {
  Cursor in(handshake);
  if (in.number(1) != 1) return std::nullopt;
  Cursor body(in.block(3));
  ClientHello hello;
  hello.legacy_version = static_cast<std::uint16_t>(body.number(2));
  body.take(32);  // random
  body.block(1);  // legacy session id
  hello.cipher_suites = body.u16_list(2);
  body.block(1);  // compression methods
  Cursor extensions(body.block(2));
  while (!extensions.empty() && !extensions.failed()) {
    const auto type = static_cast<std::uint16_t>(extensions.number(2));
    const std::string_view raw = extensions.block(2);
    Cursor data(raw);
    hello.extensions.push_back(type);
    switch (type) {
      case 0: {
        Cursor list(data.block(2));
        if (list.number(1) == 0) hello.server_name = std::string(list.block(2));
        break;
      }
      case 10:
        hello.supported_groups = data.u16_list(2);
        break;
      case 11: {
        for (char c : data.block(1)) hello.point_formats.push_back(static_cast<std::uint8_t>(c));
        break;
      }
      case 13:
        hello.signature_algorithms = data.u16_list(2);
        break;
      case 16:
        hello.alpn = data.names(2);
        break;
      case 21:
        hello.padding = raw.size();
        break;
      case 27: {
        Cursor list(data.block(1));
        while (!list.empty() && !list.failed()) {
          hello.compress_certificate.push_back(static_cast<std::uint16_t>(list.number(2)));
        }
        break;
      }
      case 43: {
        Cursor list(data.block(1));
        while (!list.empty() && !list.failed()) {
          hello.supported_versions.push_back(static_cast<std::uint16_t>(list.number(2)));
        }
        break;
      }
      case 51: {
        Cursor shares(data.block(2));
        while (!shares.empty() && !shares.failed()) {
          hello.key_share_groups.push_back(static_cast<std::uint16_t>(shares.number(2)));
          shares.block(2);
        }
        break;
      }
      case 17513:
        hello.alps = data.names(2);
        break;
      default:
        break;
    }
    if (data.failed()) return std::nullopt;
  }
  if (in.failed() || body.failed() || extensions.failed()) return std::nullopt;
  return hello;
}

std::string ja4(const ClientHello& hello) {
  std::uint16_t version = hello.legacy_version;
  for (auto v : hello.supported_versions) {
    if (!is_grease(v)) version = std::max(version, v);
  }
  std::string version_text = "00";
  if (version == 0x0304) version_text = "13";
  if (version == 0x0303) version_text = "12";
  if (version == 0x0302) version_text = "11";
  if (version == 0x0301) version_text = "10";

  std::vector<std::uint16_t> ciphers;
  for (auto c : hello.cipher_suites) {
    if (!is_grease(c)) ciphers.push_back(c);
  }
  std::vector<std::uint16_t> extensions;
  for (auto e : hello.extensions) {
    if (!is_grease(e)) extensions.push_back(e);
  }
  std::string alpn = "00";
  if (!hello.alpn.empty() && !hello.alpn[0].empty()) {
    alpn = std::string{hello.alpn[0].front(), hello.alpn[0].back()};
  }
  std::string a = "t" + version_text + (hello.has_extension(0) ? "d" : "i") + two_digits(ciphers.size()) +
                  two_digits(extensions.size()) + alpn;

  std::sort(ciphers.begin(), ciphers.end());
  std::vector<std::uint16_t> hashed_extensions;
  for (auto e : extensions) {
    if (e != 0 && e != 16) hashed_extensions.push_back(e);
  }
  std::sort(hashed_extensions.begin(), hashed_extensions.end());
  std::string c_text = joined(hashed_extensions);
  if (!hello.signature_algorithms.empty()) c_text += "_" + joined(hello.signature_algorithms);
  return a + "_" + sha256_12(joined(ciphers)) + "_" + sha256_12(c_text);
}

struct HelloCaptureServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<ClientHello> hellos;

  void accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) return;
      read_hello(std::make_shared<tcp::socket>(std::move(socket)));
      accept();
    });
  }

  // Handshake bytes gathered over as many records as the ClientHello takes.
  struct Reading {
    std::shared_ptr<tcp::socket> socket;
    std::array<char, 5> header{};
    std::string record;
    std::string handshake;
  };

  void read_hello(std::shared_ptr<tcp::socket> socket) {
    auto r = std::make_shared<Reading>();
    r->socket = std::move(socket);
    read_record(r);
  }

  void read_record(const std::shared_ptr<Reading>& r) {
    asio::async_read(
        *r->socket, asio::buffer(r->header), [this, r](const boost::system::error_code& ec, std::size_t) {
          if (ec || r->header[0] != 22) return;
          const std::size_t size = (static_cast<std::size_t>(static_cast<unsigned char>(r->header[3])) << 8) |
                                   static_cast<unsigned char>(r->header[4]);
          r->record.assign(size, '\0');
          asio::async_read(
              *r->socket, asio::buffer(r->record),
              [this, r](const boost::system::error_code& ec2, std::size_t) {
                if (ec2) return;
                r->handshake += r->record;
                if (r->handshake.size() >= 4) {
                  const std::size_t want =
                      4 + ((static_cast<std::size_t>(static_cast<unsigned char>(r->handshake[1])) << 16) |
                           (static_cast<std::size_t>(static_cast<unsigned char>(r->handshake[2])) << 8) |
                           static_cast<unsigned char>(r->handshake[3]));
                  if (r->handshake.size() >= want) {
                    if (auto hello = parse_client_hello(std::string_view(r->handshake).substr(0, want))) {
                      std::lock_guard lock(mutex);
                      hellos.push_back(std::move(*hello));
                    }
                    boost::system::error_code ignored;
                    r->socket->close(ignored);
                    return;
                  }
                }
                if (r->handshake.size() < 65536) read_record(r);
              });
        });
  }
};

HelloCaptureServer::HelloCaptureServer() : impl_(std::make_shared<Impl>()) {
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

HelloCaptureServer::~HelloCaptureServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

std::uint16_t HelloCaptureServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string HelloCaptureServer::url(std::string_view host) const {
  return "wss://" + std::string(host) + ":" + std::to_string(port()) + "/";
}

std::vector<ClientHello> HelloCaptureServer::hellos() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hellos;
}

}  // namespace quaymark::test
