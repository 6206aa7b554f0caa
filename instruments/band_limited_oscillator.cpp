// The closed-form sum of a geometric cosine series, latched per period, and
// its integrator.
#include "instruments/band_limited_oscillator.h"

#include <cmath>

#include "dsp/exact_math.h"

namespace qel {
namespace {

constexpr float kTwoPi = 6.2831854820251465f;
// The integrator's leak angle w = atan(π × 0.0001), where π is the float
// 3.1415927410125732 and 0.0001 the float 9.999999747378752e-05, the product
// and the arc tangent each rounded to float: the product is 0x1.496b7cp-12
// and its arc tangent, 1.0 × 10^-11 smaller, rounds back to it.
constexpr float kLeakAngle = 0x1.496b7cp-12f;

}  // namespace

BandLimitedOscillator::BandLimitedOscillator() {
  const float w = kLeakAngle;
  leak = static_cast<float>(-((1.0 - w) / (1.0 + w)));
}

float BandLimitedOscillator::Step(double x) {
  bool recompute = false;
  if (phase >= 1.0f) {
    phase = static_cast<float>(static_cast<double>(phase) - 1.0);
    recompute = true;
  } else if (latched_increment == 0.0f) {
    recompute = true;
  }
  if (recompute) {
    latched_increment = static_cast<float>(x);
    // The period comes from the requested increment itself, not the latched
    // float.
    period = static_cast<float>(1.0 / x);
    const float h = static_cast<float>(static_cast<double>(period) * 0.5);
    const float floor_h = static_cast<float>(std::floor(static_cast<double>(h)));
    term_count = static_cast<float>(static_cast<double>(floor_h) + 1.0);
    const float inverse_h = static_cast<float>(1.0 / static_cast<double>(h));
    ratio = Pow(static_cast<double>(roll_off_base), static_cast<double>(inverse_h));
    ratio_power = Pow(static_cast<double>(ratio), static_cast<double>(term_count));
  }

  const double r = ratio;
  const double r_m = ratio_power;
  const float theta = static_cast<float>(static_cast<double>(phase) * static_cast<double>(kTwoPi));
  const float m_theta = static_cast<float>(static_cast<double>(term_count) * static_cast<double>(theta));
  const float c1 = Cos(static_cast<double>(theta));
  // The output uses the phase from before this advance.
  phase = static_cast<float>(static_cast<double>(latched_increment) + static_cast<double>(phase));
  const float m_theta_less = static_cast<float>(static_cast<double>(m_theta) - static_cast<double>(theta));
  const float c_m = Cos(static_cast<double>(m_theta));
  const float c_m1 = Cos(static_cast<double>(m_theta_less));

  const float numerator = static_cast<float>(1.0 - r_m * c_m - r * (static_cast<double>(c1) - r_m * c_m1));
  const float denominator = static_cast<float>((r * (r - 2.0 * c1) + 1.0) * static_cast<double>(period));
  const float impulse = static_cast<float>(static_cast<double>(numerator) / static_cast<double>(denominator) -
                                           static_cast<double>(latched_increment));
  const float y = static_cast<float>((static_cast<double>(previous_impulse) + impulse) * input_gain -
                                     static_cast<double>(leak) * static_cast<double>(previous_output));
  previous_impulse = impulse;
  previous_output = y;
  return y;
}

}  // namespace qel
