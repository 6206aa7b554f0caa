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
inline constexpr float kBiquadTwoPi = 6.28318530717958647692f;
inline float BiquadAngle(float cutoff_hz) {
  return static_cast<float>(static_cast<double>(cutoff_hz) * kBiquadTwoPi / kSampleRateHz);
}
void SetBiquadFromSinCos(Biquad& filter, int type, float sn, float cs, float q);

// The coefficients of four filters of one type and Q at once, from the sines
// and cosines of their angles: SetBiquadFromSinCos in four float lanes. Each
// of its steps is one operation on floats (or an exact scaling by a power of
// two) carried out in double and rounded to float, which gives the float
// operation's own result, so each lane gives SetBiquadFromSinCos's bits.
struct BiquadCoefficients4 {
  exact_math_detail::Float4 c0, c1, c2, c3, c4;
};

[[gnu::always_inline]] inline BiquadCoefficients4 BiquadCoefficientsFromSinCos4(int type, exact_math_detail::Float4 sn,
                                                                                exact_math_detail::Float4 cs, float q) {
  using exact_math_detail::Float4;
  // 2q is exact in float as in double.
  const Float4 alpha = sn / (2.0f * q);
  Float4 b0{};
  Float4 b1{};
  Float4 b2{};
  switch (type) {
    case kBiquadLowPass:
      b0 = (1.0f - cs) * 0.5f;
      b1 = 1.0f - cs;
      b2 = b0;
      break;
    case kBiquadHighPass:
      b0 = (1.0f + cs) * 0.5f;
      b1 = -(1.0f + cs);
      b2 = b0;
      break;
    case kBiquadBandPassSkirt:
      b0 = sn * 0.5f;
      b2 = -sn * 0.5f;
      break;
    case kBiquadBandPassPeak:
      b0 = alpha;
      b2 = -alpha;
      break;
    case kBiquadNotch:
      b0 = Float4{} + 1.0f;
      b1 = -2.0f * cs;
      b2 = b0;
      break;
    case kBiquadAllPass:
      b0 = 1.0f - alpha;
      b1 = -2.0f * cs;
      b2 = 1.0f + alpha;
      break;
    default:
      break;
  }
  const Float4 a0 = 1.0f + alpha;
  const Float4 a1 = -2.0f * cs;
  const Float4 a2 = 1.0f - alpha;
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// A biquad's history widened to double, for a loop that runs many samples
// through it: each value is a float, widened once as it enters.
struct WideBiquadHistory {
  double x1;
  double x2;
  double y1;
  double y2;
};

inline WideBiquadHistory WidenHistory(const Biquad& filter) { return {filter.x1, filter.x2, filter.y1, filter.y2}; }

// Back into the filter; each value is a float, so exactly.
inline void StoreHistory(const WideBiquadHistory& h, Biquad& filter) {
  filter.x1 = static_cast<float>(h.x1);
  filter.x2 = static_cast<float>(h.x2);
  filter.y1 = static_cast<float>(h.y1);
  filter.y2 = static_cast<float>(h.y2);
}

// One sample (direct form I, the products and sums in this order in double,
// rounded once) with the coefficients `c`, c0..c4 widened.
[[gnu::always_inline]] inline float StepBiquad(WideBiquadHistory& h, const double c[5], float x) {
  const double xd = x;
  const float y = static_cast<float>((((c[1] * h.x1 + c[0] * xd) + c[2] * h.x2) - c[3] * h.y1) - c[4] * h.y2);
  h.x2 = h.x1;
  h.x1 = xd;
  h.y2 = h.y1;
  h.y1 = y;
  return y;
}

// One sample through the filter, its history taken from and put back into
// the filter. A loop over many samples keeps the history widened and calls
// StepBiquad itself.
inline float ProcessBiquad(Biquad& filter, float x) {
  const double c[5] = {filter.c0, filter.c1, filter.c2, filter.c3, filter.c4};
  WideBiquadHistory h = WidenHistory(filter);
  const float y = StepBiquad(h, c, x);
  StoreHistory(h, filter);
  return y;
}

}  // namespace qel
