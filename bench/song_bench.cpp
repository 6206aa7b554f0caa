// Renders the built-in song and reports its real-time factor: seconds of
// audio per second of rendering, with the peak memory of the process so far.
// The baseline beside it is the same rows with every unit slot left empty, so
// the difference is the cost of the units themselves. The song renders on 1
// thread and then on 2, 4, 8 and all the machine's cores; the closing lines
// give the speed-up of each over 1 thread, measured in this run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "app/renderer.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "platform/audio_device.h"
#include "song/builtin_module.h"

namespace qel {
namespace {

class NullSink : public WavSink {
 public:
  bool Write(const void*, std::size_t size, std::string*) override {
    bytes += size;
    return true;
  }
  bool WriteAt(std::uint64_t, const void*, std::size_t, std::string*) override { return true; }
  std::uint64_t bytes = 0;
};

// Real-time factor of each thread count measured so far.
std::map<int, double>& Factors() {
  static std::map<int, double> factors;
  return factors;
}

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
    RenderSong(*engine, sink, console, &message);
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    std::fclose(console);
    audio_seconds += static_cast<double>(sink.bytes - 44) / 4 / kSampleRate;
    state.ResumeTiming();
  }
  state.counters["realtime_factor"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  if (with_units && wall_seconds > 0) Factors()[threads] = audio_seconds / wall_seconds;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BuiltinSong(benchmark::State& state) { RenderBuiltin(state, true, static_cast<int>(state.range(0))); }
void BM_BuiltinSongBaselineNoUnits(benchmark::State& state) { RenderBuiltin(state, false, 1); }

int Cores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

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
  }
  return 0;
}
