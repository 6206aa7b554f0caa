// Renders the built-in song and reports its real-time factor: seconds of
// audio per second of rendering, with the peak memory of the process so far.
// The baseline beside it is the same rows with every unit slot left empty, so
// the difference is the cost of the units themselves. The song renders on 1
// thread and then on 2, 4, 8 and all the machine's cores; the closing lines
// give the speed-up of each over 1 thread, measured in this run.
//
// After the benchmarks, when the song ran on 1 thread, two more renders on 1
// thread, the same bytes: one that times each unit's Tick and Render and
// sums them by unit type, one that counts the calls to the C math library
// and the own out-of-line math functions (bench/math_calls.cpp). Their
// lines follow the thread table, and the unison synth's cost per voice and
// per copy fitted to its benchmarks (bench/unison_synth_bench.cpp) closes.
//
// With --write-costs=PATH it measures the unit types' costs for --info
// instead (bench/unit_costs.cpp).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/renderer.h"
#include "bench/math_calls.h"
#include "bench/timed_render.h"
#include "bench/unison_fit.h"
#include "bench/unit_costs.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "engine/unit_types.h"
#include "platform/audio_device.h"
#include "song/builtin_module.h"

namespace qel {
namespace {

// Real-time factor of each thread count measured so far.
std::map<int, double>& Factors() {
  static std::map<int, double> factors;
  return factors;
}

// The one-thread render's wall time.
double g_one_thread_seconds = 0.0;

using bench::NullSink;
using bench::OneThreadRender;
using bench::RenderOnOneThread;
using bench::Since;
using bench::TimedUnit;

void RenderBuiltin(benchmark::State& state, bool with_units, int threads) {
  ModuleError error;
  const SongModule module = *ReadModule(BuiltinModule(), &error);
  double audio_seconds = 0;
  double wall_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RestartRandomSource();
    AudioDevice device;
    auto engine = std::make_unique<SongEngine>();
    StartEngine(*engine, device, module);
    if (!with_units) {
      for (auto& unit : engine->units) unit.reset();
    }
    UseThreads(*engine, threads);
    NullSink sink;
    std::FILE* console = std::fopen("/dev/null", "w");
    std::string message;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    RenderRows(*engine, sink, console, &message);
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    std::fclose(console);
    audio_seconds += static_cast<double>(sink.bytes - 44) / 4 / kSampleRate;
    state.ResumeTiming();
  }
  state.counters["realtime_factor"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  if (with_units && wall_seconds > 0) Factors()[threads] = audio_seconds / wall_seconds;
  if (with_units && threads == 1) g_one_thread_seconds = wall_seconds / static_cast<double>(state.iterations());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BuiltinSong(benchmark::State& state) { RenderBuiltin(state, true, static_cast<int>(state.range(0))); }
void BM_BuiltinSongBaselineNoUnits(benchmark::State& state) { RenderBuiltin(state, false, 1); }

// One line per unit type: the units of it, their summed Tick and Render
// time per frame of audio and its share of that render, then the rest (the
// engine's clearing, routing and the conversion to samples).
void PrintUnitTypeCosts(const SongModule& module) {
  std::vector<double> seconds(static_cast<std::size_t>(module.unit_count), 0.0);
  std::vector<std::uint8_t> types;
  const OneThreadRender render = RenderOnOneThread(module, [&](SongEngine& engine) {
    types.assign(engine.unit_types.begin(), engine.unit_types.end());
    for (std::size_t u = 0; u < engine.units.size(); ++u) {
      if (engine.units[u]) engine.units[u] = std::make_unique<TimedUnit>(std::move(engine.units[u]), &seconds[u]);
    }
  });
  std::map<std::string_view, std::pair<int, double>> by_type;  // units, seconds
  double units_seconds = 0.0;
  for (std::size_t u = 0; u < types.size(); ++u) {
    const std::string_view name = UnitType(types[u]).class_name;
    if (name.empty() || name == "MasterTrack") continue;
    by_type[name].first += 1;
    by_type[name].second += seconds[u];
    units_seconds += seconds[u];
  }
  const double ns = 1e9 / render.frames;
  std::printf("\nbuilt-in song on 1 thread by unit type, Tick and Render timed (%.0f frames, %.0f ms):\n",
              render.frames, render.seconds * 1e3);
  for (const auto& [name, cost] : by_type) {
    std::printf("  %-18s x%-2d %8.1f ns per frame %5.1f %%\n", std::string(name).c_str(), cost.first, cost.second * ns,
                100.0 * cost.second / render.seconds);
  }
  const double rest = render.seconds - units_seconds;
  std::printf("  %-22s %8.1f ns per frame %5.1f %%\n", "rest (routing, output)", rest * ns,
              100.0 * rest / render.seconds);
}

void PrintMathCallsOfRender(const SongModule& module) {
  std::printf("\nmath calls in a one-thread render, each timed over a sample of its arguments:\n");
  bench::CountMathCalls(true);
  RenderOnOneThread(module, [](SongEngine&) {});
  bench::CountMathCalls(false);
  bench::PrintMathCalls(g_one_thread_seconds);
}

int Cores() { return UsableCores(); }

BENCHMARK(BM_BuiltinSongBaselineNoUnits)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuiltinSong)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int threads : {1, 2, 4, 8}) {
        if (threads <= Cores()) b->Arg(threads);
      }
      if (Cores() != 1 && Cores() != 2 && Cores() != 4 && Cores() != 8) b->Arg(Cores());
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace qel

int main(int argc, char** argv) {
  // --write-costs=PATH measures the unit types' costs for --info and writes
  // their table (bench/unit_costs.cpp) instead of running the benchmarks.
  constexpr std::string_view kWriteCosts = "--write-costs=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kWriteCosts)) return qel::bench::WriteUnitCosts(std::string(arg.substr(kWriteCosts.size())));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& factors = qel::Factors();
  const auto one = factors.find(1);
  if (one != factors.end()) {
    std::printf("\nbuilt-in song on %d cores, speed-up over 1 thread (real-time factor %.1f):\n", qel::Cores(),
                one->second);
    for (const auto& [threads, factor] : factors) {
      std::printf("  %2d threads: real-time factor %6.1f, %.2fx\n", threads, factor, factor / one->second);
    }
    qel::ModuleError error;
    const qel::SongModule module = *qel::ReadModule(qel::BuiltinModule(), &error);
    qel::PrintUnitTypeCosts(module);
    qel::PrintMathCallsOfRender(module);
  }
  qel::bench::PrintUnisonFit();
  return 0;
}
