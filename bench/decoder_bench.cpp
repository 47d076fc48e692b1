// Decoder throughput: one 1 MiB frame of mixed records, decoded again and again on one core.
#include <cstddef>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "support/frame_builder.hpp"
#include "tractrac/feed/record_decoder.hpp"

namespace {

using quaymark::test::FeedId;
using quaymark::test::FrameBuilder;

// Builds one frame of generated records, then has the decoder read that same frame on each
// benchmark iteration. The builder appends records until one would pass FRAME_BYTES, so the frame
// ends on a whole record at or just below this size. Both callbacks add what they receive to one
// checksum, which keeps their work observable. Building happens before the timed loop and is not
// measured.
constexpr std::size_t FRAME_BYTES = 1 << 20;

struct MixedFrame {
  std::string bytes;
  std::size_t records = 0;
};

// Mostly mark and competitor positions, as a live race sends them, with the odd control record.
MixedFrame build_mixed_frame() {
  FrameBuilder builder;
  MixedFrame frame;
  FeedId id = quaymark::test::feed_id("6f1c2a9e-0d3b-4c5e-8a7f-123456789abc");
  std::uint64_t timestamp = 1'700'000'000'000;
  for (std::uint32_t i = 0;; ++i) {
    // Cycles the id's last byte through 256 values; the coordinates repeat every 1000 records, so
    // at i = 999 lat is 600,036,963 and lon is 50,959,041.
    id[15] = static_cast<std::uint8_t>(i);
    const auto lat = static_cast<std::int32_t>(600'000'000 + (i % 1000) * 37);
    const auto lon = static_cast<std::int32_t>(51'000'000 - (i % 1000) * 41);
    const std::size_t before = builder.size();
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        builder.mark_fixed(id, lat, lon, timestamp);
        break;
      case 3:
      case 4:
        builder.mark_fixed(id, lat, lon, timestamp, quaymark::TT_POSITIONED_ITEM_POS_DIM);
        break;
      case 5:
      case 6:
        builder.competitor_fixed(quaymark::TT_COMPETITOR_POS_RAW, id, lat, lon, timestamp);
        break;
      case 7:
        builder.competitor_fixed(quaymark::TT_COMPETITOR_POS_SNAPPED, id, lat, lon, timestamp);
        break;
      case 8:
        builder.end_stored_data(static_cast<std::int32_t>(i % 27));
        break;
      default:
        builder.stepped_over(quaymark::TT_SERVERTIME);
        break;
    }
    // The record is appended first and measured afterwards; one that overshoots is cut off whole
    // and leaves before the count, so records matches what bytes holds.
    if (builder.size() > FRAME_BYTES) {
      builder.drop_last(builder.size() - before);
      break;
    }
    ++frame.records;
    timestamp += 250;
  }
  frame.bytes = builder.take();
  return frame;
}

void BM_DecodeMixedFrame(benchmark::State& state) {
  const MixedFrame frame = build_mixed_frame();
  std::uint64_t checksum = 0;
  const quaymark::PositionCallback on_position = [&checksum](std::string_view id, double lat, double lon,
                                                             std::optional<std::uint64_t> ts) {
    // Index 35 is the last character of a 36-character UUID text, so a shorter id would be read
    // out of bounds.
    checksum += static_cast<unsigned char>(id[35]) + static_cast<std::uint64_t>(lat + lon) + ts.value_or(0);
  };
  const quaymark::HistoryCallback on_history = [&checksum](int seq_type) {
    checksum += static_cast<std::uint64_t>(seq_type);
  };
  for (auto _ : state) {
    quaymark::_handle_binary_message(frame.bytes, on_position, on_history);
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.bytes.size()));
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations() * frame.records),
                                                   benchmark::Counter::kIsRate);
  state.counters["frame_bytes"] = static_cast<double>(frame.bytes.size());
}
BENCHMARK(BM_DecodeMixedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
