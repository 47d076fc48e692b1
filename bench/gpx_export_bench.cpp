// Cost of building the GPX document (on the window's UI thread, or in the tool), per mark count.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "outputs/gpx/gpx_document.hpp"

namespace {

// Times build_gpx_document on generated marks, made once before the loop, and reports marks and
// bytes per second from the size of the last document built.
std::vector<quaymark::GpxWaypoint> make_marks(int count) {
  std::vector<quaymark::GpxWaypoint> marks;
  marks.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Every third name carries & and <>, which XML must escape; the others hold a two-byte UTF-8
    // letter. The literal is split because a following e would be read as part of the hex escape.
    marks.push_back({"Gate " + std::to_string(i) +
                         (i % 3 == 0 ? " & Pin <P>"
                                     : " Bou\xC3\xA9"
                                       "e"),
                     50.0 + i * 1e-4, -4.0 - i * 1e-4, i % 2 == 0});
  }
  return marks;
}

void BM_BuildGpxDocument(benchmark::State& state) {
  const auto marks = make_marks(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string doc = quaymark::build_gpx_document(marks, "\n");
    bytes = doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildGpxDocument)->Arg(20)->Arg(200)->Arg(5000);

}  // namespace
