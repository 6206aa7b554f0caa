// Frames per second of one BandLimitedSynth with four sounding voices (eight
// oscillators, three cosines each per frame), its filter swept or off.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "instruments/band_limited_synth.h"

namespace qel {
namespace {

void BM_BandLimitedSynth(benchmark::State& state) {
  RestartRandomSource();
  BuildSharedTables();
  const auto mode = static_cast<std::uint8_t>(state.range(0));
  // One row, column-major with one row: cell j is column j. Release 0 keeps
  // the voices at sustain for good.
  const std::vector<std::uint8_t> cells = {128, 140, 1,   1,  180,  0,    0,    mode, 120,
                                           60,  200, 100, 50, 0x41, 0x45, 0x48, 0x51};
  BandLimitedSynth synth(1, cells.data(), 4);
  synth.Tick();
  std::vector<StereoFrame> buffer(4410);
  for (auto _ : state) {
    synth.Render(buffer.data(), static_cast<int>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}

BENCHMARK(BM_BandLimitedSynth)->Arg(0)->Arg(1);

}  // namespace
}  // namespace qel
