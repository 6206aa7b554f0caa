// Renders the built-in song and reports its real-time factor: seconds of
// audio per second of rendering, with the peak memory of the process. The
// baseline beside it is the same rows with every unit slot left empty, so the
// difference is the cost of the units themselves.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

void RenderBuiltin(benchmark::State& state, bool with_units) {
  ModuleError error;
  const SongModule module = *ReadModule(BuiltinModule(), &error);
  double audio_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RestartRandomSource();
    AudioDevice device;
    auto engine = std::make_unique<SongEngine>();
    StartEngine(*engine, device, module);
    if (!with_units) {
      for (auto& unit : engine->units) unit.reset();
    }
    NullSink sink;
    std::FILE* console = std::fopen("/dev/null", "w");
    std::string message;
    state.ResumeTiming();
    RenderSong(*engine, sink, console, &message);
    state.PauseTiming();
    std::fclose(console);
    audio_seconds += static_cast<double>(sink.bytes - 44) / 4 / kSampleRate;
    state.ResumeTiming();
  }
  state.counters["realtime_factor"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BuiltinSong(benchmark::State& state) { RenderBuiltin(state, true); }
void BM_BuiltinSongBaselineNoUnits(benchmark::State& state) { RenderBuiltin(state, false); }

BENCHMARK(BM_BuiltinSongBaselineNoUnits)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BuiltinSong)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qel
