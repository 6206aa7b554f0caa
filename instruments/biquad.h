// Direct form I biquad of the unison voice: coefficients normalised by a0,
// two inputs and two outputs of history.
#pragma once

#include "dsp/audio_frame.h"
#include "dsp/exact_math.h"

namespace qel {

struct Biquad {
  float c0 = 0.0f;  // b0 / a0
  float c1 = 0.0f;  // b1 / a0
  float c2 = 0.0f;  // b2 / a0
  float c3 = 0.0f;  // a1 / a0
  float c4 = 0.0f;  // a2 / a0
  float y1 = 0.0f;
  float y2 = 0.0f;
  float x1 = 0.0f;
  float x2 = 0.0f;

  // Takes `other`'s coefficients; the history stays.
  void SetCoefficients(const Biquad& other) {
    c0 = other.c0;
    c1 = other.c1;
    c2 = other.c2;
    c3 = other.c3;
    c4 = other.c4;
  }
};

// Biquad types 1..6 of the filter-type column; 0 is no filter.
enum BiquadType : int {
  kBiquadNone = 0,
  kBiquadLowPass = 1,
  kBiquadHighPass = 2,
  kBiquadBandPassSkirt = 3,  // peak gain equals Q
  kBiquadBandPassPeak = 4,   // 0 dB peak
  kBiquadNotch = 5,
  kBiquadAllPass = 6,
};

// Coefficients for `type` (1..6) at cutoff_hz (10..22,000) and q (> 0); the
// history is not touched.
void SetBiquad(Biquad& filter, int type, float cutoff_hz, float q);

// SetBiquad in two steps, for callers that take the sine and cosine of many
// angles at once: the angle of cutoff_hz in radians per sample, then the
// coefficients from the sine and cosine of that angle (as doubles).
inline float BiquadAngle(float cutoff_hz) {
  constexpr float kTwoPi = 6.28318530717958647692f;
  return static_cast<float>(static_cast<double>(cutoff_hz) * kTwoPi / kSampleRateHz);
}
void SetBiquadFromSinCos(Biquad& filter, int type, float sn, float cs, float q);

// The coefficients of four filters of one type and Q at once, from the sines
// and cosines of their angles: SetBiquadFromSinCos in four lanes, the same
// operations in the same order, so each lane gives its bits.
struct BiquadCoefficients4 {
  exact_math_detail::Float4 c0, c1, c2, c3, c4;
};

[[gnu::always_inline]] inline BiquadCoefficients4 BiquadCoefficientsFromSinCos4(int type, exact_math_detail::Float4 sn,
                                                                                exact_math_detail::Float4 cs, float q) {
  using exact_math_detail::Double4;
  using exact_math_detail::Float4;
  const auto widen = [](Float4 v) { return __builtin_convertvector(v, Double4); };
  const auto narrow = [](Double4 v) { return __builtin_convertvector(v, Float4); };
  const Float4 alpha = narrow(widen(sn) / (2.0 * q));
  const Double4 s = widen(sn);
  const Double4 c = widen(cs);
  const Double4 al = widen(alpha);
  Float4 b0{};
  Float4 b1{};
  Float4 b2{};
  switch (type) {
    case kBiquadLowPass:
      b0 = narrow((1.0 - c) / 2.0);
      b1 = narrow(1.0 - c);
      b2 = b0;
      break;
    case kBiquadHighPass:
      b0 = narrow((1.0 + c) / 2.0);
      b1 = narrow(-(1.0 + c));
      b2 = b0;
      break;
    case kBiquadBandPassSkirt:
      b0 = narrow(s / 2.0);
      b2 = narrow(-s / 2.0);
      break;
    case kBiquadBandPassPeak:
      b0 = alpha;
      b2 = -alpha;
      break;
    case kBiquadNotch:
      b0 = Float4{} + 1.0f;
      b1 = narrow(-2.0 * c);
      b2 = b0;
      break;
    case kBiquadAllPass:
      b0 = narrow(1.0 - al);
      b1 = narrow(-2.0 * c);
      b2 = narrow(1.0 + al);
      break;
    default:
      break;
  }
  const Double4 a0 = widen(narrow(1.0 + al));
  const Float4 a1 = narrow(-2.0 * c);
  const Float4 a2 = narrow(1.0 - al);
  return {narrow(widen(b0) / a0), narrow(widen(b1) / a0), narrow(widen(b2) / a0), narrow(widen(a1) / a0),
          narrow(widen(a2) / a0)};
}

// One sample through the filter. Inline: the voice loop runs it for both
// channels every sample.
inline float ProcessBiquad(Biquad& filter, float x) {
  const double acc = (static_cast<double>(filter.c1) * filter.x1 + static_cast<double>(filter.c0) * x) +
                     static_cast<double>(filter.c2) * filter.x2 - static_cast<double>(filter.c3) * filter.y1 -
                     static_cast<double>(filter.c4) * filter.y2;
  const float y = static_cast<float>(acc);
  filter.x2 = filter.x1;
  filter.x1 = x;
  filter.y2 = filter.y1;
  filter.y1 = y;
  return y;
}

}  // namespace qel
