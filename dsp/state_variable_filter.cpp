// State-variable filter arithmetic, rounded to float where each step says.
#include "dsp/state_variable_filter.h"

#include <cmath>

#include "dsp/denormal.h"
#include "dsp/exact_math.h"

namespace qel {
namespace {

// pi / 88,200 as a float, one step above the float nearest that quotient;
// cutoff × K is the sine argument that maps 44,100 Hz to pi/2.
constexpr float kSvfK = 3.561896664905362e-5f;

inline float Offset(double v) {
  const float r = static_cast<float>(v);
  return static_cast<float>(static_cast<double>(r) + kDenormalOffset);
}

}  // namespace

void SetSvf(StateVariableFilter& filter, float cutoff_hz, float resonance) {
  const float w = static_cast<float>(static_cast<double>(kSvfK) * cutoff_hz);
  filter.f = Offset(Sin(static_cast<double>(w)));
  filter.q = Offset(static_cast<float>(1.0 - static_cast<double>(resonance)));
}

float ProcessSvf(StateVariableFilter& filter, float x, int mode) {
  if (mode <= kSvfThrough || mode > kSvfConstant) return x;
  const double f = filter.f;
  const double q = filter.q;
  const double old_band = filter.band;
  filter.low = Offset(filter.low + f * old_band);
  const double xd = static_cast<float>(static_cast<double>(x) + kDenormalOffset);
  filter.high = Offset((xd * q - filter.low) - q * old_band);
  filter.band = Offset(old_band + f * filter.high);
  filter.notch = Offset(static_cast<double>(filter.high) + filter.low);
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

void ClearSvf(StateVariableFilter& filter) {
  filter.low = 0.0f;
  filter.high = 0.0f;
  filter.band = 0.0f;
}

}  // namespace qel
