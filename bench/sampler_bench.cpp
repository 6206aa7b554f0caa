// Frames per second of one Sampler with 10 note columns, each playing a long
// GSM 6.10 sample on both of its voices (20 sounding voices).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "instruments/sampler.h"
#include "song/gsm_encoder.h"
#include "song/module_writer.h"

namespace qel {
namespace {

constexpr int kRows = 16;
constexpr int kRowFrames = 3392;  // a row at tempo 195, 4 lines per beat
constexpr int kColumns = 10;

void PutS32(std::vector<std::uint8_t>& out, std::int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

// One slot of 10 s at 22,050 Hz, then every column starting a note in rows
// 0 and 1 (voice A, then voice B) with nothing after.
std::vector<std::uint8_t> Block() {
  std::vector<std::int16_t> pcm(220500);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(std::lrint(9000.0 * std::sin(i * 0.05)));
  const std::vector<std::uint8_t> gsm = EncodeGsmWav49(pcm);
  const std::array<std::uint8_t, 20> format = GsmSourceFormat(22050);
  std::vector<std::uint8_t> out = {1, 0};
  PutS32(out, static_cast<std::int32_t>(gsm.size()));
  PutS32(out, static_cast<std::int32_t>(gsm.size() / 65 * 640));
  out.insert(out.end(), format.begin(), format.end());
  out.insert(out.end(), gsm.begin(), gsm.end());
  for (int c = 0; c < kColumns; ++c) {
    for (int cell = 0; cell < 5; ++cell) {
      for (int r = 0; r < kRows; ++r) {
        const std::uint8_t note = static_cast<std::uint8_t>(0x41 + c % 3);
        const std::uint8_t values[5] = {r < 2 ? note : std::uint8_t{0}, 0, 100, 0, 0};
        out.push_back(values[cell]);
      }
    }
  }
  return out;
}

void BM_Sampler(benchmark::State& state) {
  const std::vector<std::uint8_t> block = Block();
  std::vector<StereoFrame> buffer(kRowFrames);
  std::int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Sampler sampler(kRows, block.data(), kColumns);
    state.ResumeTiming();
    for (int r = 0; r < kRows; ++r) {
      sampler.Tick();
      benchmark::DoNotOptimize(sampler.Render(buffer.data(), kRowFrames));
      benchmark::ClobberMemory();
    }
    frames += static_cast<std::int64_t>(kRows) * kRowFrames;
  }
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Sampler)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qel
