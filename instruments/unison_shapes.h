// The oscillator shapes of the unison voice's shape columns. Inline: the voice
// loop reads three shapes per copy and sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/exact_math.h"
#include "dsp/random_source.h"

namespace qel {

enum UnisonShape : int {
  kUnisonSilence = 0,
  kUnisonSine = 1,
  kUnisonSaw = 2,
  kUnisonSquare = 3,
  kUnisonNoise = 4,
  kUnisonTriangle = 5,
};

// std::fmod(x, 1.0) and std::fmod(x, 2.0) of a float phase without the
// library call. A float widened to double has at most 24 significant bits, so
// its truncation through a 64-bit integer and the differences below are
// exact: the results equal fmod's bit for bit, but for the sign of a zero
// result, which no shape tells apart. Beyond ±2^62 (or for a NaN) fmod
// itself is used, keeping the integer conversion in range.
inline double UnisonRemainder1(float x) {
  const double d = x;
  if (!(std::fabs(d) < 4.0e18)) return std::fmod(d, 1.0);
  return d - static_cast<double>(static_cast<std::int64_t>(d));
}

inline double UnisonRemainder2(float x) {
  const double d = x;
  if (!(std::fabs(d) < 4.0e18)) return std::fmod(d, 2.0);
  return d - 2.0 * static_cast<double>(static_cast<std::int64_t>(d * 0.5));
}

// The value of `shape` at phase_periods; the noise draws the random source
// once per call and ignores the phase. Shapes outside 0..5 are silence.
inline float UnisonShapeValue(int shape, double phase_periods) {
  switch (shape) {
    case kUnisonSine:
      // 3.14f, not pi: the sine's period is pi / 3.14f = 1.000507 periods.
      return Sin(2.0 * (phase_periods * static_cast<double>(3.14f)));
    case kUnisonSaw:
      // Saw, square and triangle read the phase as a float, so their time
      // resolution coarsens as the unwrapped phase grows.
      return static_cast<float>(
          static_cast<double>(static_cast<float>(UnisonRemainder1(static_cast<float>(phase_periods)))) - 0.5);
    case kUnisonSquare:
      return static_cast<float>(UnisonRemainder1(static_cast<float>(phase_periods))) < 0.5f ? 1.0f : -1.0f;
    case kUnisonNoise:
      return static_cast<float>(NextRandom() / 16383.5 - 1.0);
    case kUnisonTriangle: {
      // Period 2, rising from −1 at 0 to +1 at 1.
      const float m = static_cast<float>(UnisonRemainder2(static_cast<float>(phase_periods)));
      const double t = m > 1.0f ? 2.0 - m : static_cast<double>(m);
      return static_cast<float>((t - 0.5) * 2.0);
    }
    default:
      return 0.0f;
  }
}

}  // namespace qel
