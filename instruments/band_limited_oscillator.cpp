// The closed-form sum of a geometric cosine series, latched per period, and
// its integrator.
#include "instruments/band_limited_oscillator.h"

#include <cmath>

namespace qel {
namespace {

constexpr float kPi = 3.1415927410125732f;
constexpr float kTwoPi = 6.2831854820251465f;
// The integrator's leak frequency, in units of the frame rate over π.
constexpr float kLeakFrequency = 9.999999747378752e-05f;

}  // namespace

BandLimitedOscillator::BandLimitedOscillator() {
  const float product = static_cast<float>(static_cast<double>(kPi) * static_cast<double>(kLeakFrequency));
  const float w = static_cast<float>(std::atan(static_cast<double>(product)));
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
    ratio = static_cast<float>(std::pow(static_cast<double>(roll_off_base), static_cast<double>(inverse_h)));
    ratio_power = static_cast<float>(std::pow(static_cast<double>(ratio), static_cast<double>(term_count)));
  }

  const double r = ratio;
  const double r_m = ratio_power;
  const float theta = static_cast<float>(static_cast<double>(phase) * static_cast<double>(kTwoPi));
  const float m_theta = static_cast<float>(static_cast<double>(term_count) * static_cast<double>(theta));
  const float c1 = static_cast<float>(std::cos(static_cast<double>(theta)));
  // The output uses the phase from before this advance.
  phase = static_cast<float>(static_cast<double>(latched_increment) + static_cast<double>(phase));
  const float m_theta_less = static_cast<float>(static_cast<double>(m_theta) - static_cast<double>(theta));
  const float c_m = static_cast<float>(std::cos(static_cast<double>(m_theta)));
  const float c_m1 = static_cast<float>(std::cos(static_cast<double>(m_theta_less)));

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
