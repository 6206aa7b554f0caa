// Frames per second of each effect unit alone, processing rows of 3,392
// frames (the built-in song's row length) of a two-tone input. The input is
// copied in before every row, so the figures include one 27 KB copy per row.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/chorus.h"
#include "effects/clipper.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/equalizer.h"
#include "effects/filter.h"
#include "effects/folder.h"
#include "effects/glitch.h"
#include "effects/reverb.h"

namespace qel {
namespace {

constexpr int kRowFrames = 3392;

std::vector<StereoFrame> Input() {
  std::vector<StereoFrame> in(kRowFrames);
  for (int i = 0; i < kRowFrames; ++i) {
    const float t = static_cast<float>(i);
    in[static_cast<std::size_t>(i)] = {0.6f * std::sin(t * 0.031f) + 0.3f * std::sin(t * 0.47f),
                                       0.5f * std::sin(t * 0.027f + 1.0f)};
  }
  return in;
}

// One row of cells is also the column-major block of a one-row unit.
template <class T>
void RunEffect(benchmark::State& state, std::vector<std::uint8_t> row) {
  auto unit = std::make_unique<T>(1, row.data());
  unit->Tick();
  const std::vector<StereoFrame> in = Input();
  std::vector<StereoFrame> buffer(kRowFrames);
  for (auto _ : state) {
    buffer = in;
    benchmark::DoNotOptimize(unit->Render(buffer.data(), kRowFrames));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRowFrames);
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRowFrames, benchmark::Counter::kIsRate);
}

// Parameters as the built-in song sets them, or typical ones.
void BM_Clipper(benchmark::State& s) { RunEffect<Clipper>(s, {10, 220}); }
void BM_Compressor(benchmark::State& s) { RunEffect<Compressor>(s, {160, 2, 13}); }
void BM_Folder(benchmark::State& s) { RunEffect<Folder>(s, {20, 200, 128}); }
void BM_Filter(benchmark::State& s) { RunEffect<Filter>(s, {1, 100, 50}); }
void BM_Delay(benchmark::State& s) { RunEffect<Delay>(s, {254, 254, 80, 80, 40, 44, 0, 0, 90, 90}); }
void BM_Chorus(benchmark::State& s) { RunEffect<Chorus>(s, {10, 60, 1}); }
void BM_Equalizer(benchmark::State& s) { RunEffect<Equalizer>(s, {100, 160, 60, 50, 100, 100, 100, 200, 100}); }
void BM_Reverb(benchmark::State& s) { RunEffect<Reverb>(s, {200, 40, 128, 200, 0}); }
void BM_GlitchGate(benchmark::State& s) { RunEffect<Glitch>(s, {1, 10, 8, 0, 4, 2, 127, 100}); }
void BM_GlitchRepeat(benchmark::State& s) { RunEffect<Glitch>(s, {2, 10, 8, 1, 4, 2, 127, 100}); }
void BM_GlitchCrush(benchmark::State& s) { RunEffect<Glitch>(s, {3, 10, 8, 0, 4, 2, 127, 100}); }
void BM_GlitchSlowDown(benchmark::State& s) { RunEffect<Glitch>(s, {4, 10, 8, 0, 4, 2, 127, 100}); }

BENCHMARK(BM_Clipper);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_Folder);
BENCHMARK(BM_Filter);
BENCHMARK(BM_Delay);
BENCHMARK(BM_Chorus);
BENCHMARK(BM_Equalizer);
BENCHMARK(BM_Reverb);
BENCHMARK(BM_GlitchGate);
BENCHMARK(BM_GlitchRepeat);
BENCHMARK(BM_GlitchCrush);
BENCHMARK(BM_GlitchSlowDown);

}  // namespace
}  // namespace qel
