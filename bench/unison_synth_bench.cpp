// Speed of the UnisonSynth on its own: one row of 3,392 frames (the built-in
// song's row length) per iteration, with every voice sounding. Arguments are
// note columns (two voices each) and unison copies; the counters give frames
// per second and voice × copy × frames per second, the unit the voice loop
// scales with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "bench/unison_fit.h"
#include "dsp/random_source.h"
#include "instruments/unison_synth.h"

namespace qel {
namespace {

constexpr int kRowFrames = 3392;
constexpr int kRows = 50000;

// ns per frame of each (columns, copies) run, from its last run.
std::map<std::pair<int, int>, double>& NsPerFrame() {
  static std::map<std::pair<int, int>, double> ns;
  return ns;
}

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
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    synth.Tick();
    synth.Render(buffer.data(), kRowFrames);
    benchmark::DoNotOptimize(buffer.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double frames = static_cast<double>(state.iterations()) * kRowFrames;
  NsPerFrame()[{columns, copies}] = seconds * 1e9 / frames;
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["voice_copy_frames_per_s"] =
      benchmark::Counter(frames * 2 * columns * copies, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_UnisonSynth)
    ->ArgNames({"columns", "copies"})
    ->ArgsProduct({{1, 3, 10}, {1, 3, 8, 32}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

void bench::PrintUnisonFit() {
  const auto& runs = NsPerFrame();
  if (runs.size() < 2) return;
  // Normal equations for the terms voices and voices × copies, each run
  // weighted by 1 / ns² so that the fit minimises the relative misses.
  double vv = 0.0;
  double vc = 0.0;
  double cc = 0.0;
  double vt = 0.0;
  double ct = 0.0;
  for (const auto& [key, ns] : runs) {
    const double voices = 2.0 * key.first;
    const double copies = voices * key.second;
    const double weight = 1.0 / (ns * ns);
    vv += weight * voices * voices;
    vc += weight * voices * copies;
    cc += weight * copies * copies;
    vt += weight * voices * ns;
    ct += weight * copies * ns;
  }
  const double det = vv * cc - vc * vc;
  const double per_voice = (vt * cc - ct * vc) / det;
  const double per_copy = (vv * ct - vc * vt) / det;
  double worst = 0.0;
  std::pair<int, int> worst_run;
  for (const auto& [key, ns] : runs) {
    const double voices = 2.0 * key.first;
    const double miss = std::fabs(per_voice * voices + per_copy * voices * key.second - ns) / ns;
    if (miss > worst) {
      worst = miss;
      worst_run = key;
    }
  }
  std::printf(
      "\nunison synth, fitted to %zu BM_UnisonSynth runs (least squares of the relative miss):\n"
      "  %.1f ns per sounding voice + %.1f ns per unison copy of each voice, per frame;\n"
      "  largest miss %.0f %% (columns:%d/copies:%d)\n",
      runs.size(), per_voice, per_copy, 100.0 * worst, worst_run.first, worst_run.second);
}

}  // namespace qel
