// State-variable filter arithmetic, rounded to float where each step says.
#include "dsp/state_variable_filter.h"

#include <cmath>

#include "dsp/exact_math.h"

namespace qel {
namespace {

// pi / 88,200 as a float, one step above the float nearest that quotient;
// cutoff × K is the sine argument that maps 44,100 Hz to pi/2.
constexpr float kSvfK = 3.561896664905362e-5f;

}  // namespace

void SetSvf(StateVariableFilter& filter, float cutoff_hz, float resonance) {
  const float w = static_cast<float>(static_cast<double>(kSvfK) * cutoff_hz);
  filter.f = SvfOffset(Sin(static_cast<double>(w)));
  filter.q = SvfOffset(static_cast<float>(1.0 - static_cast<double>(resonance)));
}

void ClearSvf(StateVariableFilter& filter) {
  filter.low = 0.0f;
  filter.high = 0.0f;
  filter.band = 0.0f;
}

}  // namespace qel
