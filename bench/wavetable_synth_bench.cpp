// Frames per second of one WavetableSynth with four sounding voices, its
// filter swept (one sine per frame and voice) or off.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "instruments/wavetable_synth.h"

namespace qel {
namespace {

void BM_WavetableSynth(benchmark::State& state) {
  RestartRandomSource();
  BuildSharedTables();
  const auto mode = static_cast<std::uint8_t>(state.range(0));
  // One row, column-major with one row: cell j is column j. Release 0 keeps
  // the voices at sustain for good.
  const std::vector<std::uint8_t> cells = {128,  2,   1,  200, 150, 140, 1,    1,    180,  0,   0,
                                           mode, 120, 60, 200, 100, 50,  0x41, 0x45, 0x48, 0x51};
  WavetableSynth synth(1, cells.data(), 4);
  synth.Tick();
  std::vector<StereoFrame> buffer(4410);
  for (auto _ : state) {
    synth.Render(buffer.data(), static_cast<int>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}

BENCHMARK(BM_WavetableSynth)->Arg(0)->Arg(1);

}  // namespace
}  // namespace qel
