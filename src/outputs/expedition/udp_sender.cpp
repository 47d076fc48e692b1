#include "outputs/expedition/udp_sender.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

// Asio's inlined scheduler code trips GCC's null-dereference analysis at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "platform/threads.hpp"

namespace quaymark {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::size_t MAX_NAME_LENGTH = 32;
// Larger than any IPv4 datagram, so a reply is never cut (and never fails as "too long").
constexpr std::size_t RECEIVE_BUFFER_SIZE = 65536;
constexpr auto LISTENER_CHECK_INTERVAL = std::chrono::seconds(1);
constexpr auto RESOLVE_RETRY_INTERVAL = std::chrono::seconds(5);
constexpr auto CLOSE_WAIT = std::chrono::milliseconds(500);
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// ASCII forms of U+00C0..U+00FF and U+0100..U+017F, blank-separated; "?" has none.
constexpr std::string_view LATIN1_LETTERS =
    "A A A A A A AE C E E E E I I I I D N O O O O O x O U U U U Y TH ss "
    "a a a a a a ae c e e e e i i i i d n o o o o o ? o u u u u y th y";
constexpr std::string_view LATIN_EXTENDED_A_LETTERS =
    "A a A a A a C c C c C c C c D d D d E e E e E e E e E e G g G g G g G g H h H h "
    "I i I i I i I i I i IJ ij J j K k k L l L l L l L l L l N n N n N n 'n N n "
    "O o O o O o OE oe R r R r R r S s S s S s S s T t T t T t "
    "U u U u U u U u U u U u W w Y y Y Z z Z z Z z s";

constexpr std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    if (c == ' ') {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}
static_assert(count_words(LATIN1_LETTERS) == 0x100 - 0xC0);
static_assert(count_words(LATIN_EXTENDED_A_LETTERS) == 0x180 - 0x100);

// The table for U+00C0..U+017F, indexed from U+00C0.
const std::array<std::string_view, 0x180 - 0xC0>& latin_letter_table() {
  static const auto table = [] {
    std::array<std::string_view, 0x180 - 0xC0> result{};
    std::size_t index = 0;
    for (std::string_view text : {LATIN1_LETTERS, LATIN_EXTENDED_A_LETTERS}) {
      std::size_t pos = 0;
      while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        if (end > pos) result[index++] = text.substr(pos, end - pos);
        pos = end + 1;
      }
    }
    return result;
  }();
  return table;
}

// Decodes one UTF-8 sequence at `pos`; nullopt (and one byte consumed) for an invalid one.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1Fu;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0Fu;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07u;
    minimum = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  if (pos + length > text.size()) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return code;
}

// The ASCII form of one character outside ASCII: "" drops it, "?" when it has none.
std::string_view ascii_form(char32_t code) {
  if (code >= 0xC0 && code < 0x180) return latin_letter_table()[code - 0xC0];
  if (code >= 0x300 && code <= 0x36F) return "";  // combining accents of decomposed letters
  if (code == 0xA0 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F || code == 0x205F)
    return "_";  // the wide and non-breaking blanks are blanks too
  if ((code >= 0x200B && code <= 0x200D) || code == 0xFEFF) return "";  // invisible
  if (code >= 0x2010 && code <= 0x2015) return "-";
  if (code >= 0x2018 && code <= 0x201B) return "'";
  if (code >= 0x201C && code <= 0x201F) return "\"";
  if (code == 0x2026) return "...";
  return "?";
}

std::string format_coordinate(double value) {
  // to_chars is locale-independent and correctly rounded, unlike printf under a "," locale.
  std::array<char, 400> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "nan";
  return std::string(buffer.data(), result.ptr);
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1C' || c == '\x1D' ||
         c == '\x1E';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || is_line_end(c) || c == '\x1F';
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 127) return false;
  }
  return true;
}

}  // namespace

struct ExpeditionUDP::Impl {
  std::string host;
  int tx_port = 0;
  std::optional<int> rx_port;
  LineCallback on_tx;
  LineCallback on_rx;

  asio::io_context io;  // driven only by the listener thread
  udp::socket socket{io};
  // Senders hold it shared while they use the socket; closing holds it exclusively, so the
  // handle is never released (and its number reused) under a sender.
  std::shared_mutex socket_mutex;
  std::atomic<bool> closed{false};
  std::atomic<bool> running{false};

  // The destination and the addresses replies are taken from; empty until the host is known.
  mutable std::mutex destination_mutex;
  std::condition_variable destination_cv;
  std::optional<udp::endpoint> destination;
  std::vector<asio::ip::address_v4> peer_addresses;

  // Whether the listener thread still runs its io_context (then it is the one that closes).
  std::mutex listener_mutex;
  bool listener_active = false;
  BackgroundThread listener;

  std::mutex released_mutex;
  std::condition_variable released_cv;
  bool socket_released = false;

  std::vector<char> receive_buffer;
  udp::endpoint sender;
  std::unique_ptr<asio::steady_timer> check_timer;

  void set_destination(const std::vector<udp::endpoint>& endpoints) {
    std::lock_guard lock(destination_mutex);
    destination = endpoints.front();
    peer_addresses.clear();
    for (const auto& endpoint : endpoints) {
      if (endpoint.address().is_v4()) peer_addresses.push_back(endpoint.address().to_v4());
    }
  }

  std::optional<udp::endpoint> current_destination() const {
    std::lock_guard lock(destination_mutex);
    return destination;
  }

  // Replies count only from the host's own addresses; a local host may answer from any
  // loopback address.
  bool is_peer(const asio::ip::address& address) const {
    if (!address.is_v4()) return false;
    auto v4 = address.to_v4();
    std::lock_guard lock(destination_mutex);
    for (const auto& peer : peer_addresses) {
      if (peer == v4 || (peer.is_loopback() && v4.is_loopback())) return true;
    }
    return false;
  }

  // Resolves a host name on its own thread, so that no send ever waits for the name service.
  static void resolve_in_background(const std::shared_ptr<Impl>& self) {
    BackgroundThread::start("ExpeditionUDP-DNS", [self] {
      asio::io_context resolver_io;
      udp::resolver resolver(resolver_io);
      while (!self->closed) {
        boost::system::error_code ec;
        auto results = resolver.resolve(udp::v4(), self->host, std::to_string(self->tx_port), ec);
        if (!ec && !results.empty()) {
          std::vector<udp::endpoint> endpoints;
          for (const auto& entry : results) endpoints.push_back(entry.endpoint());
          self->set_destination(endpoints);
          return;
        }
        std::unique_lock lock(self->destination_mutex);
        self->destination_cv.wait_for(lock, RESOLVE_RETRY_INTERVAL,
                                      [&] { return self->closed.load(); });
      }
    });
  }

  // Sends one framed sentence and reports `shown` to on_tx; false only when closed.
  bool send_datagram(const std::string& framed, const std::string& shown) {
    bool open = false;
    // Once closed, senders stay off the lock, so they cannot hold up a close in progress.
    if (!closed) {
      std::shared_lock lock(socket_mutex);
      if (!closed) {
        open = true;
        auto target = current_destination();
        // Best effort: an unknown host, a refused send or a text that is not ASCII is a
        // failed send, which the console still shows.
        if (target && is_ascii(framed)) {
          boost::system::error_code ec;
          socket.send_to(asio::buffer(framed), *target, 0, ec);
        }
      }
    }
    if (on_tx) on_tx(shown);
    return open;
  }

  bool send_checksummed(const std::string& payload) {
    std::string sentence = "#" + payload;
    sentence += "*" + ExpeditionUDP::_checksum(sentence);
    return send_datagram(sentence + "\r\n", sentence);
  }

  // Runs on whichever thread may touch the socket's asynchronous state at that moment.
  void close_socket() {
    {
      std::unique_lock lock(socket_mutex);
      boost::system::error_code ec;
      if (socket.is_open()) socket.close(ec);  // failures while closing are of no interest
    }
    std::lock_guard lock(released_mutex);
    socket_released = true;
    released_cv.notify_all();
  }

  void close() {
    if (closed.exchange(true)) return;
    running = false;
    {
      std::lock_guard lock(destination_mutex);
      destination_cv.notify_all();
    }
    bool posted = false;
    {
      std::lock_guard lock(listener_mutex);
      if (listener_active) {
        // The listener owns the socket's pending receive: let it close the socket.
        asio::post(io, [this] { close_socket(); });
        posted = true;
      }
    }
    if (!posted) {
      close_socket();
    } else if (!listener.is_current()) {
      // The idle listener closes it at once. Waiting for that (briefly, never for the thread)
      // frees the receive port before a replacement link binds it.
      std::unique_lock lock(released_mutex);
      released_cv.wait_for(lock, CLOSE_WAIT, [this] { return socket_released; });
    }
  }

  // --- listener thread ---

  void listen() {
    receive_buffer.resize(RECEIVE_BUFFER_SIZE);
    check_timer = std::make_unique<asio::steady_timer>(io);
    arm_check();
    start_receive();
    io.run();
    bool close_now = false;
    {
      std::lock_guard lock(listener_mutex);
      listener_active = false;
      close_now = closed;
    }
    running = false;
    // A close posted just as the loop ended did not run: do it here.
    if (close_now) close_socket();
  }

  void stop_listening() {
    running = false;
    io.stop();
  }

  void arm_check() {
    check_timer->expires_after(LISTENER_CHECK_INTERVAL);
    check_timer->async_wait([this](const boost::system::error_code&) {
      if (!running) {
        stop_listening();
        return;
      }
      arm_check();
    });
  }

  void start_receive() {
    socket.async_receive_from(
        asio::buffer(receive_buffer), sender,
        [this](const boost::system::error_code& ec, std::size_t length) {
          on_datagram(ec, length);
        });
  }

  void on_datagram(const boost::system::error_code& ec, std::size_t length) {
    if (!running || ec == asio::error::operation_aborted) {
      stop_listening();
      return;
    }
    if (ec == asio::error::connection_refused || ec == asio::error::connection_reset) {
      // Windows reports an earlier send's "port unreachable" on the next receive; that says
      // nothing about this socket, so the listener goes on.
      start_receive();
      return;
    }
    if (ec) {
      stop_listening();
      return;
    }
    if (is_peer(sender.address()) && on_rx) {
      try {
        for (const auto& line : split_lines(std::string_view(receive_buffer.data(), length))) {
          on_rx(line);
        }
      } catch (...) {
        // A failing callback ends the listener for good; the link still sends.
        stop_listening();
        return;
      }
    }
    start_receive();
  }
};

std::shared_ptr<ExpeditionUDP> ExpeditionUDP::create(std::string host, int tx_port,
                                                     std::optional<int> rx_port,
                                                     LineCallback on_tx, LineCallback on_rx) {
  auto impl = std::make_shared<Impl>();
  impl->host = std::move(host);
  impl->tx_port = tx_port;
  impl->rx_port = rx_port;
  impl->on_tx = std::move(on_tx);
  impl->on_rx = std::move(on_rx);

  boost::system::error_code ec;
  impl->socket.open(udp::v4(), ec);
  if (!ec) impl->socket.set_option(asio::socket_base::reuse_address(true), ec);
  // Sends never wait for buffer space (the UI thread sends the heartbeat); a full buffer is a
  // failed send like any other.
  if (!ec) impl->socket.non_blocking(true, ec);
  if (ec) throw ExpeditionLinkError("Cannot open a UDP socket: " + ec.message());

  bool listening = rx_port && *rx_port != 0;
  if (listening) {
    if (*rx_port < 0 || *rx_port > 65535) {
      throw ExpeditionLinkError("Cannot listen on UDP port " + std::to_string(*rx_port) +
                                ": not a port number (1 to 65535)");
    }
    impl->socket.bind(udp::endpoint(asio::ip::address_v4::any(),
                                    static_cast<unsigned short>(*rx_port)),
                      ec);
    if (ec) {
      throw ExpeditionLinkError("Cannot listen on UDP port " + std::to_string(*rx_port) + ": " +
                                ec.message());
    }
  }

  // A port outside 1..65535 has no destination: every send fails, never wraps to another port.
  if (tx_port >= 1 && tx_port <= 65535) {
    auto port = static_cast<unsigned short>(tx_port);
    auto literal = asio::ip::make_address_v4(impl->host, ec);
    if (!ec) {
      impl->set_destination({udp::endpoint(literal, port)});
    } else {
      Impl::resolve_in_background(impl);
    }
  }

  if (listening) {
    impl->running = true;
    impl->listener_active = true;
    impl->listener = BackgroundThread::start("ExpeditionUDP-RX", [impl] { impl->listen(); });
  }
  return std::shared_ptr<ExpeditionUDP>(new ExpeditionUDP(std::move(impl)));
}

ExpeditionUDP::ExpeditionUDP(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ExpeditionUDP::~ExpeditionUDP() { impl_->close(); }

bool ExpeditionUDP::send_mark(long long mark_id, std::string_view name, double lat, double lon,
                              std::string_view flag) {
  std::string payload = mark_sentence(mark_id, name, lat, lon, flag);
  // mark_sentence frames it already; only the line end is missing.
  return impl_->send_datagram(payload + "\r\n", payload);
}

bool ExpeditionUDP::send_create_course(std::string_view name) {
  std::string sentence = create_course_sentence(name);
  return impl_->send_datagram(sentence + "\r\n", sentence);
}

bool ExpeditionUDP::send_heartbeat() { return impl_->send_checksummed("S,HEARTBEAT"); }

void ExpeditionUDP::close() { impl_->close(); }

bool ExpeditionUDP::is_closed() const { return impl_->closed; }

bool ExpeditionUDP::is_listening() const { return impl_->listener.is_running(); }

const std::string& ExpeditionUDP::host() const { return impl_->host; }

int ExpeditionUDP::tx_port() const { return impl_->tx_port; }

std::optional<int> ExpeditionUDP::rx_port() const { return impl_->rx_port; }

std::string ExpeditionUDP::_checksum(std::string_view text) {
  unsigned value = 0;
  for (char c : text) value ^= static_cast<unsigned char>(c);
  constexpr std::string_view HEX = "0123456789ABCDEF";
  return {HEX[(value >> 4) & 0xF], HEX[value & 0xF]};
}

std::string ExpeditionUDP::sanitize_name(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size() && result.size() < MAX_NAME_LENGTH) {
    auto code = decode_utf8(name, pos);
    if (!code) {
      result += '?';
    } else if (*code == ',' || *code == ' ' || *code == '\r' || *code == '\n') {
      // A line break would end the sentence early at Expedition, cutting off its checksum.
      result += '_';
    } else if (*code < 0x80) {
      result += static_cast<char>(*code);
    } else {
      result += ascii_form(*code);
    }
  }
  if (result.size() > MAX_NAME_LENGTH) result.resize(MAX_NAME_LENGTH);
  return result;
}

std::string ExpeditionUDP::mark_sentence(long long mark_id, std::string_view name, double lat,
                                         double lon, std::string_view flag) {
  std::string sentence = "#M," + std::to_string(mark_id) + "," + sanitize_name(name) + "," +
                         format_coordinate(lat) + "," + format_coordinate(lon) + ",";
  sentence += flag;
  sentence += "*" + _checksum(sentence);
  return sentence;
}

std::string ExpeditionUDP::create_course_sentence(std::string_view name) {
  // Bare: Expedition takes the whole rest of the line as the course's name.
  return "#C,CREATECOURSE," + sanitize_name(name);
}

std::vector<std::string> ExpeditionUDP::split_lines(std::string_view datagram) {
  std::vector<std::string> lines;
  std::string line;
  auto finish_line = [&] {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && is_blank(line[begin])) ++begin;
    while (end > begin && is_blank(line[end - 1])) --end;
    if (end > begin) lines.emplace_back(line, begin, end - begin);
    line.clear();
  };
  for (std::size_t i = 0; i < datagram.size(); ++i) {
    char c = datagram[i];
    if (is_line_end(c)) {
      if (c == '\r' && i + 1 < datagram.size() && datagram[i + 1] == '\n') ++i;
      finish_line();
    } else if (static_cast<unsigned char>(c) > 127) {
      line += REPLACEMENT_CHARACTER;
    } else {
      line += c;
    }
  }
  finish_line();
  return lines;
}

}  // namespace quaymark
