// What one send costs the sending thread (the UI thread sends the heartbeat), and the pure steps.
#include "outputs/expedition/udp_sender.hpp"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/quiet_includes_begin.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "platform/quiet_includes_end.hpp"

#include "outputs/expedition/expedition_sink.hpp"

namespace {

namespace asio = boost::asio;
using quaymark::ExpeditionUDP;

// A bound socket that never reads: the system drops what overflows, the sender never waits.
struct Sink {
  asio::io_context io;
  asio::ip::udp::socket socket{io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  int port() const { return socket.local_endpoint().port(); }
};

void BM_SendHeartbeat(benchmark::State& state) {
  Sink sink;
  auto link = ExpeditionUDP::create("127.0.0.1", sink.port());
  for (auto _ : state) benchmark::DoNotOptimize(link->send_heartbeat());
}
BENCHMARK(BM_SendHeartbeat);

// A send while the listener waits on the same socket.
void BM_SendMarkWithListener(benchmark::State& state) {
  Sink sink;
  int rx_port = 0;
  {
    Sink free_port;
    rx_port = free_port.port();
  }
  auto link = ExpeditionUDP::create("127.0.0.1", sink.port(), rx_port);
  long long id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(link->send_mark(id++ % 40, "TT Windward Gate Port", 50.1234567, -4.5));
  }
}
BENCHMARK(BM_SendMarkWithListener);

// The forwarder's send: numbering, naming and the datagram, among 40 known marks.
void BM_SinkSendMark(benchmark::State& state) {
  Sink sink;
  quaymark::ExpeditionSink expedition;
  expedition.set_link(ExpeditionUDP::create("127.0.0.1", sink.port()));
  std::vector<quaymark::SinkMark> marks;
  for (int i = 0; i < 40; ++i) {
    marks.push_back({"d2f7c1e0-5b3a-4c8e-9f21-" + std::to_string(100000000000 + i), "Windward Gate Port",
                     50.1234567, -4.5});
  }
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(expedition.send_mark(marks[next++ % marks.size()]));
}
BENCHMARK(BM_SinkSendMark);

void BM_MarkSentence(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExpeditionUDP::mark_sentence(12, "TT Windward Gate Port", 50.1234567, -4.5));
  }
}
BENCHMARK(BM_MarkSentence);

void BM_SanitizeNameOutsideAscii(benchmark::State& state) {
  const std::string name = "TT Ærøskøbing Ørsted Łódź Straße";
  for (auto _ : state) benchmark::DoNotOptimize(ExpeditionUDP::sanitize_name(name));
}
BENCHMARK(BM_SanitizeNameOutsideAscii);

void BM_SplitLines60k(benchmark::State& state) {
  std::string datagram;
  while (datagram.size() < 60000) datagram += "#ACK,M,12,TT_Windward_1\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(ExpeditionUDP::split_lines(datagram));
  state.SetBytesProcessed(static_cast<long long>(state.iterations()) *
                          static_cast<long long>(datagram.size()));
}
BENCHMARK(BM_SplitLines60k);

}  // namespace
