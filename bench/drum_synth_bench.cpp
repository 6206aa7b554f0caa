// Frames per second of one DrumSynth with all three parts retriggered every
// row (the worst case: every part sounds and two draw noise each frame).
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "instruments/drum_synth.h"

namespace qel {
namespace {

constexpr int kRows = 64;
constexpr int kRowFrames = 3392;  // a row at tempo 195, 4 lines per beat

void BM_DrumSynth(benchmark::State& state) {
  RestartRandomSource();
  BuildSharedTables();
  const std::vector<std::uint8_t> row = {48, 3, 20, 100, 60, 30, 40, 64, 10, 200, 30, 90, 8, 50, 220, 160, 90};
  std::vector<std::uint8_t> cells(row.size() * kRows);
  for (std::size_t j = 0; j < row.size(); ++j) {
    for (int i = 0; i < kRows; ++i) cells[j * kRows + static_cast<std::size_t>(i)] = row[j];
  }
  std::vector<StereoFrame> buffer(kRowFrames);
  std::int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DrumSynth drum(kRows, cells.data());
    state.ResumeTiming();
    for (int r = 0; r < kRows; ++r) {
      drum.Tick();
      benchmark::DoNotOptimize(drum.Render(buffer.data(), kRowFrames));
      benchmark::ClobberMemory();
    }
    frames += static_cast<std::int64_t>(kRows) * kRowFrames;
  }
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DrumSynth)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
