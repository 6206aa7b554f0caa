// The oscillator shapes of the unison voice's shape columns. Inline: the voice
// loop reads three shapes per copy and sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/exact_math.h"
#include "dsp/float_lanes.h"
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

// ---- Four phases at once: the frames of one copy, side by side ----
//
// A float operation carried out in double and rounded to float gives the
// float operation's own result (double has more than twice float's 24 bits
// plus two), and the remainders of a float are exact. So the four-lane forms
// below work in float lanes throughout and give UnisonShapeValue's bits,
// times the oscillator's volume as UnisonVoice rounds it.

using exact_math_detail::Double4;
using exact_math_detail::Float4;
using exact_math_detail::Int4x32;

// The lanes of `f` truncated toward zero. Below 2^23 adding and subtracting
// 2^23 rounds to the nearest integer, exactly, and the step back fixes what
// rounded up; from 2^23 on (and for infinities and NaN) a float is its own
// truncation. Each lane equals the integer round trip of UnisonRemainder1 but
// for the sign of a zero, which no shape tells apart.
[[gnu::always_inline]] inline Float4 UnisonTrunc4(Float4 f) {
  const Int4x32 bits = reinterpret_cast<Int4x32>(f);
  const Int4x32 sign = bits & static_cast<std::int32_t>(0x80000000u);
  const Float4 a = reinterpret_cast<Float4>(bits & 0x7FFFFFFF);
  Float4 r = (a + 0x1p23f) - 0x1p23f;
  r = r > a ? r - 1.0f : r;
  r = a < 0x1p23f ? r : a;
  return reinterpret_cast<Float4>(reinterpret_cast<Int4x32>(r) | sign);
}

// UnisonTrunc4 in code compiled in two forms (dsp/wide_vectors.h): the wide
// form truncates in one instruction, with the same lanes.
template <bool kWide>
[[gnu::always_inline]] inline Float4 UnisonTruncFor(Float4 f) {
#if QEL_HAS_WIDE_VECTORS
  if constexpr (kWide) return lanes::TruncOnWideVectors(f);
#endif
  return UnisonTrunc4(f);
}

// UnisonShapeValue of four phases times `volume`, rounded to float, for every
// shape but the noise (whose draws follow copy order within a frame, so its
// voices keep the one-by-one form).
template <bool kWide>
[[gnu::always_inline]] inline Float4 UnisonShapeValue4(int shape, Double4 phase_periods, float volume) {
  switch (shape) {
    case kUnisonSine:
      return Sin4<kWide>(2.0 * (phase_periods * static_cast<double>(3.14f))) * volume;
    case kUnisonSaw: {
      const Float4 f = __builtin_convertvector(phase_periods, Float4);
      return ((f - UnisonTruncFor<kWide>(f)) - 0.5f) * volume;
    }
    case kUnisonSquare: {
      const Float4 f = __builtin_convertvector(phase_periods, Float4);
      const Float4 plus = Float4{} + volume;
      const Float4 minus = Float4{} - volume;
      return (f - UnisonTruncFor<kWide>(f)) < 0.5f ? plus : minus;
    }
    case kUnisonTriangle: {
      const Float4 f = __builtin_convertvector(phase_periods, Float4);
      const Float4 m = f - 2.0f * UnisonTruncFor<kWide>(f * 0.5f);
      const Float4 t = m > 1.0f ? 2.0f - m : m;
      return ((t - 0.5f) * 2.0f) * volume;
    }
    default:
      return Float4{} * volume;
  }
}

}  // namespace qel
