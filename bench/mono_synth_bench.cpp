// Frames per second of one MonoSynth holding a note, filter swept or off.
// The first render also carries the 600-frame hand-over of its note event.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "instruments/mono_synth.h"

namespace qel {
namespace {

void BM_MonoSynth(benchmark::State& state) {
  RestartRandomSource();
  BuildSharedTables();
  const auto mode = static_cast<std::uint8_t>(state.range(0));
  // One row, column-major with one row: cell j is column j.
  const std::vector<std::uint8_t> cells = {2, 1, 200, 150, 120, mode, 100, 60, 200, 80, 0x41};
  MonoSynth synth(1, cells.data());
  synth.Tick();
  std::vector<StereoFrame> buffer(4410);
  for (auto _ : state) {
    synth.Render(buffer.data(), static_cast<int>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}

BENCHMARK(BM_MonoSynth)->Arg(0)->Arg(1);

}  // namespace
}  // namespace qel
