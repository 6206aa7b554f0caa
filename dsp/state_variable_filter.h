// Two-pole state-variable filter: low, high, band and notch outputs from one
// set of states, coefficient from a cutoff in Hz through one sine.
#pragma once

#include <cmath>

#include "dsp/denormal.h"
#include "dsp/wide_vectors.h"

namespace qel {

// ProcessSvf modes.
enum SvfMode : int {
  kSvfThrough = 0,
  kSvfLowPass = 1,
  kSvfHighPass = 2,
  kSvfBandPass = 3,
  kSvfNotch = 4,
  kSvfConstant = 5,  // returns the seventh value
};

struct StateVariableFilter {
  float f = 0.0f;        // coefficient: sin(pi × cutoff / 88,200) + offset
  float q = 0.0f;        // damping: 1 − resonance + offset
  float low = 0.0f;      // low-pass state and output
  float high = 0.0f;     // high-pass output of the last sample
  float band = 0.0f;     // band-pass state and output
  float notch = 0.0f;    // notch output of the last sample
  float seventh = 1.0f;  // constant returned by mode 5
};

// cutoff in Hz (0..44,100 maps onto sin(0)..sin(pi/2)); resonance 0..1.
void SetSvf(StateVariableFilter& filter, float cutoff_hz, float resonance);

// v rounded to float, then the denormal offset added and rounded again.
// From 2^-54 on, a float's neighbours are more than twice the offset away,
// so adding it gives the float back: the states of a sounding filter skip
// the addition (a branch, so the step's chain does not wait for it).
inline float SvfOffset(double v) {
  const float r = static_cast<float>(v);
  if (__builtin_expect(std::fabs(r) >= 0x1p-54f, 1)) return r;
  return static_cast<float>(static_cast<double>(r) + kDenormalOffset);
}

// One sample. Mode 0 returns x untouched and changes nothing. Modes outside
// 0..5 have no output of their own: they behave as mode 0, so an unknown mode
// byte passes the signal through and leaves the states frozen. Inline: the
// synth and effect loops call it once per sample. kFused: for code compiled
// for the wide form (dsp/wide_vectors.h), the same bits.
template <bool kFused = false>
[[gnu::always_inline]] inline float ProcessSvf(StateVariableFilter& filter, float x, int mode) {
  if (mode <= kSvfThrough || mode > kSvfConstant) return x;
  const double f = filter.f;
  const double q = filter.q;
  const double old_band = filter.band;
  filter.low = SvfOffset(FloatProductPlus<kFused>(f, old_band, filter.low));
  const double xd = static_cast<float>(static_cast<double>(x) + kDenormalOffset);
  filter.high = SvfOffset((xd * q - filter.low) - q * old_band);
  filter.band = SvfOffset(FloatProductPlus<kFused>(f, filter.high, old_band));
  filter.notch = SvfOffset(static_cast<double>(filter.high) + filter.low);
  switch (mode) {
    case kSvfLowPass:
      return filter.low;
    case kSvfHighPass:
      return filter.high;
    case kSvfBandPass:
      return filter.band;
    case kSvfNotch:
      return filter.notch;
    default:
      return filter.seventh;
  }
}

// low = high = band = 0; coefficients, notch and the seventh value stay.
void ClearSvf(StateVariableFilter& filter);

}  // namespace qel
