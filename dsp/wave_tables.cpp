// Wave table construction and reading.
#include "dsp/wave_tables.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/denormal.h"
#include "dsp/exact_math.h"
#include "dsp/nearest_integer.h"
#include "dsp/random_source.h"

namespace qel {
namespace {

// The tables are built once at start-up and only read afterwards.
std::array<std::array<float, kWaveTableSize>, kWaveShapeCount> g_wave_tables{};

// Index of the entry nearest `a` (ties to even), reduced into 0..2,047 the way
// a two's-complement mask would reduce it, for any magnitude. Phases of
// synths that run for minutes grow far beyond the 32-bit range, so the index
// is never converted to a 32-bit integer first. NaN and infinities read 0.
int WrapIndex(double nearest) {
  // An integer below 2^52 in magnitude converts exactly, and its low bits
  // are that reduction.
  if (std::fabs(nearest) < 0x1p52) return static_cast<int>(static_cast<std::int64_t>(nearest) & (kWaveTableSize - 1));
  if (!std::isfinite(nearest)) return 0;
  double r = std::fmod(nearest, static_cast<double>(kWaveTableSize));
  if (r < 0) r += kWaveTableSize;
  return static_cast<int>(r);
}

}  // namespace

void BuildWaveTables() {
  const float k314 = 3.14f;  // the sine deliberately uses 3.14, not pi
  for (int shape = 0; shape < kWaveShapeCount; ++shape) {
    auto& table = g_wave_tables[static_cast<std::size_t>(shape)];
    for (int j = 0; j < kWaveTableSize; ++j) {
      const float b = static_cast<float>(j) / kWaveTableSize;
      float value = 0.0f;
      switch (shape) {
        case kWaveSine: {
          const float x = static_cast<float>(static_cast<double>(b) * k314);
          value = Sin(2.0 * x);
          break;
        }
        case kWaveSquare:
          value = j < kWaveTableSize / 2 ? 1.0f : -1.0f;
          break;
        case kWaveSaw:
          value = static_cast<float>(b - 0.5);
          break;
        case kWaveNoise:
          value = static_cast<float>(NextRandom() / 16383.5 - 1.0);
          break;
        case kWaveTriangle:
          value = static_cast<float>(j <= 1024 ? j / 1024.0 - 0.5 : 1.5 - j / 1024.0);
          break;
        default:
          value = 0.0f;
          break;
      }
      table[static_cast<std::size_t>(j)] = value;
    }
  }
}

float ReadWave(int shape, float phase) {
  if (shape == kWaveSquare) {
    // Computed, not read: the remainder keeps the sign of the phase, so a
    // negative phase below −0.5 periods reads +1.
    const float m = static_cast<float>(std::fmod(static_cast<double>(phase), 1.0));
    return m < 0.5f ? 1.0f : -1.0f;
  }
  if (shape < 0 || shape >= kWaveShapeCount) shape = kWaveSilence;
  const auto& table = g_wave_tables[static_cast<std::size_t>(shape)];
  const float a = static_cast<float>(static_cast<double>(phase) * kWaveTableSize);
  // A float of 2^51 or more is an integer already.
  const double i = std::fabs(a) < 0x1p51f ? NearestInteger(a) : a;
  const double f = static_cast<double>(a) - i;
  const int index = WrapIndex(i);
  const double p = table[static_cast<std::size_t>(index)];
  const double q = table[static_cast<std::size_t>((index + 1) & (kWaveTableSize - 1))];
  const float r = static_cast<float>(p + (q - p) * f);
  return static_cast<float>(static_cast<double>(r) + kDenormalOffset);
}

float WaveTableEntry(int shape, int j) {
  return g_wave_tables[static_cast<std::size_t>(shape)][static_cast<std::size_t>(j)];
}

}  // namespace qel
