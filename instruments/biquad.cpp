// Biquad coefficients for the six filter types.
#include "instruments/biquad.h"

#include <cmath>

#include "dsp/audio_frame.h"
#include "dsp/exact_math.h"

namespace qel {

// Turns a filter type, cutoff and Q into normalised coefficients: SetBiquad finds the sine and
// cosine of the angle, and SetBiquadFromSinCos builds a numerator for the type over a denominator
// common to all types.
void SetBiquad(Biquad& filter, int type, float cutoff_hz, float q) {
  const SinCosPair sc = SinCos(static_cast<double>(BiquadAngle(cutoff_hz)));
  SetBiquadFromSinCos(filter, type, sc.sin, sc.cos, q);
}

// The roundings to float must stay in step with BiquadCoefficientsFromSinCos4, which promises the
// same bits.
void SetBiquadFromSinCos(Biquad& filter, int type, float sn, float cs, float q) {
  const float alpha = static_cast<float>(sn / (2.0 * q));
  const double s = sn;
  const double c = cs;
  const double al = alpha;
  float b0 = 0.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  switch (type) {
    case kBiquadLowPass:
      b0 = static_cast<float>((1.0 - c) / 2.0);
      b1 = static_cast<float>(1.0 - c);
      b2 = static_cast<float>((1.0 - c) / 2.0);
      break;
    case kBiquadHighPass:
      b0 = static_cast<float>((1.0 + c) / 2.0);
      b1 = static_cast<float>(-(1.0 + c));
      b2 = static_cast<float>((1.0 + c) / 2.0);
      break;
    case kBiquadBandPassSkirt:
      b0 = static_cast<float>(s / 2.0);
      b1 = 0.0f;
      b2 = static_cast<float>(-s / 2.0);
      break;
    case kBiquadBandPassPeak:
      b0 = alpha;
      b1 = 0.0f;
      b2 = -alpha;
      break;
    case kBiquadNotch:
      b0 = 1.0f;
      b1 = static_cast<float>(-2.0 * c);
      b2 = 1.0f;
      break;
    // The numerator is the denominator reversed: b0 = a2, b1 = a1, b2 = a0.
    case kBiquadAllPass:
      b0 = static_cast<float>(1.0 - al);
      b1 = static_cast<float>(-2.0 * c);
      b2 = static_cast<float>(1.0 + al);
      break;
    // Other types keep a zero numerator, which blocks the input; type 0 does not pass it through
    // here.
    default:
      break;
  }
  const float a0 = static_cast<float>(1.0 + al);
  const float a1 = static_cast<float>(-2.0 * c);
  const float a2 = static_cast<float>(1.0 - al);
  // Low pass with sn = 1, cs = 0, q = 0.5: alpha = 1 and a0 = 2, so c0..c4 are 0.25, 0.5, 0.25, 0,
  // 0.
  filter.c0 = static_cast<float>(static_cast<double>(b0) / a0);
  filter.c1 = static_cast<float>(static_cast<double>(b1) / a0);
  filter.c2 = static_cast<float>(static_cast<double>(b2) / a0);
  filter.c3 = static_cast<float>(static_cast<double>(a1) / a0);
  filter.c4 = static_cast<float>(static_cast<double>(a2) / a0);
}

}  // namespace qel
