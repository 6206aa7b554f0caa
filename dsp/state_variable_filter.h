// Two-pole state-variable filter: low, high, band and notch outputs from one
// set of states, coefficient from a cutoff in Hz through one sine.
#pragma once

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

// One sample. Mode 0 returns x untouched and changes nothing. Modes outside
// 0..5 have no output of their own: they behave as mode 0, so an unknown mode
// byte passes the signal through and leaves the states frozen.
float ProcessSvf(StateVariableFilter& filter, float x, int mode);

// low = high = band = 0; coefficients, notch and the seventh value stay.
void ClearSvf(StateVariableFilter& filter);

}  // namespace qel
