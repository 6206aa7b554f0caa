// A sawtooth without harmonics above half the frame rate: a closed-form
// band-limited impulse train, one impulse of unit area per period, through a
// leaky integrator. A new increment takes effect at the next period start.
#pragma once

namespace qel {

struct BandLimitedOscillator {
  BandLimitedOscillator();

  // Next output for the requested increment `x` in cycles per frame (x > 0;
  // every note gives a positive increment).
  float Step(double x);

  float phase = 0.0f;              // position in the current period, cycles
  float roll_off_base = 0.5f;      // weight of the harmonic at half the frame rate
  float latched_increment = 0.0f;  // increment of the current period; 0 before the first step
  float period = 0.0f;             // P = 1 / increment, frames
  float term_count = 0.0f;         // M: harmonics 1 .. M − 1 are summed
  float ratio = 0.0f;              // r: weight ratio of neighbouring harmonics
  float ratio_power = 0.0f;        // r^M
  float previous_impulse = 0.0f;
  float previous_output = 0.0f;
  float leak = 0.0f;        // c = −(1 − w) / (1 + w), w = atan(π × 0.0001): −0.99937188...
  float input_gain = 0.5f;  // trapezoidal integrator's input gain
};

}  // namespace qel
