// NmeaTcpServer: the NMEA output's sentences to every client of a TCP server on a local port, the
// way navigation programs and tablet apps read an NMEA stream.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "outputs/nmea/nmea_transport.hpp"

namespace quaymark {

struct NmeaTcpOptions {
  std::string address = "0.0.0.0";  // the local address to listen on
  int port = 10110;                 // 0 = any free port (see NmeaTcpServer::port)
  // A client that has this much still to be written is dropped: it never holds up the others.
  std::size_t client_queue_bytes = 64 * 1024;
  std::size_t max_clients = 16;  // further clients are refused (closed at once)
  // At most this much of the current course is kept for a client that connects (a whole course
  // of some hundred marks); what does not fit, from the end, is left out.
  std::size_t course_bytes = 16 * 1024;
  // The output, as the server's texts and thread name it ("NMEA TCP client connected: …", "NmeaTCP").
  std::string label = "NMEA";
};

class NmeaTcpServer : public NmeaTransport {
 public:
  using LineCallback = std::function<void(const std::string&)>;

  // Listens at once and serves on the thread "NmeaTCP". Throws std::runtime_error, naming port and
  // cause, when it cannot listen. `on_event` hears clients come and go, on the server's thread.
  static std::shared_ptr<NmeaTcpServer> create(NmeaTcpOptions options = {}, LineCallback on_event = {});
  ~NmeaTcpServer() override;
  NmeaTcpServer(const NmeaTcpServer&) = delete;
  NmeaTcpServer& operator=(const NmeaTcpServer&) = delete;

  // Queues the sentence for every connected client and returns at once. Fails when no client
  // takes it (none connected, or every one just dropped for falling behind) or after close.
  SinkError send(std::string sentence) override;
  // A client that connects from now on is sent these first, before what follows; kept as far as
  // they fit in `course_bytes` (and in the client's queue).
  void set_course(std::vector<std::string> sentences) override;
  std::string description() const override;

  unsigned short port() const;  // the port listened on
  std::size_t client_count() const;
  // Stops listening and drops every client; waits a moment for the thread, never longer.
  void close();

  struct Impl;

 private:
  explicit NmeaTcpServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quaymark
