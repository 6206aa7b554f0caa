// Speed of the UnisonSynth on its own: one row of 3,392 frames (the built-in
// song's row length) per iteration, with every voice sounding. Arguments are
// note columns (two voices each) and unison copies; the counters give frames
// per second and voice × copy × frames per second, the unit the voice loop
// scales with.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dsp/random_source.h"
#include "instruments/unison_synth.h"

namespace qel {
namespace {

constexpr int kRowFrames = 3392;
constexpr int kRows = 50000;

// A note on every column in every row: with glide 0 each new note starts one
// voice while the other releases, so all 2 × columns voices stay active.
// Saw, sine and triangle through a low-pass, as the song's patches use.
std::vector<std::uint8_t> Cells(int columns, int copies) {
  const std::uint8_t patch[kUnisonParameterCount] = {static_cast<std::uint8_t>(copies),
                                                     2,
                                                     200,
                                                     128,
                                                     1,
                                                     90,
                                                     140,
                                                     5,
                                                     140,
                                                     116,
                                                     100,
                                                     1,
                                                     160,
                                                     20,
                                                     1,
                                                     10,
                                                     180,
                                                     255,
                                                     255,
                                                     1,
                                                     20,
                                                     100,
                                                     255,
                                                     30,
                                                     160,
                                                     50,
                                                     130,
                                                     0,
                                                     100};
  const int width = kUnisonParameterCount + columns;
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(width) * kRows);
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < width; ++j) {
      std::uint8_t cell = 0;
      if (j < kUnisonParameterCount) {
        cell = i == 0 ? patch[j] : kNoChange;
      } else {
        cell = static_cast<std::uint8_t>(0x41 + ((i + j) % 7));
      }
      cells[static_cast<std::size_t>(j) * kRows + i] = cell;
    }
  }
  return cells;
}

void BM_UnisonSynth(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  const int copies = static_cast<int>(state.range(1));
  const std::vector<std::uint8_t> cells = Cells(columns, copies);
  RestartRandomSource();
  UnisonSynth synth(kRows, cells.data(), columns);
  std::vector<StereoFrame> buffer(kRowFrames);
  // Two rows first so that both voices of every column sound.
  for (int r = 0; r < 2; ++r) {
    synth.Tick();
    synth.Render(buffer.data(), kRowFrames);
  }
  for (auto _ : state) {
    synth.Tick();
    synth.Render(buffer.data(), kRowFrames);
    benchmark::DoNotOptimize(buffer.data());
  }
  const double frames = static_cast<double>(state.iterations()) * kRowFrames;
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["voice_copy_frames_per_s"] =
      benchmark::Counter(frames * 2 * columns * copies, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_UnisonSynth)
    ->ArgNames({"columns", "copies"})
    ->ArgsProduct({{1, 3, 10}, {1, 3, 8, 32}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
