// State-variable filter arithmetic, rounded to float where each step says.
#include "dsp/state_variable_filter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "dsp/audio_frame.h"
#include "dsp/exact_math.h"

namespace qel {
namespace {

// pi / (2 × the sample rate) as a float, one step above the float nearest
// that quotient; cutoff × K is the sine argument that maps the sample rate in
// Hz to pi/2.
constexpr float kSvfK =
    std::bit_cast<float>(std::bit_cast<std::uint32_t>(static_cast<float>(std::numbers::pi / (2 * kSampleRateHz))) + 1);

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
