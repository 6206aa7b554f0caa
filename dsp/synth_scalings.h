// Parameter byte scalings shared by the wavetable, band-limited and mono
// synths, each rounded to a float where it is formed.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/exact_math.h"

namespace qel {

// 2^(1/12) as a float, used as this exact value.
inline constexpr double kSemitoneRatio = 1.0594631433486938;
// 22,050 / 255 as a float: Hz per cutoff step.
inline constexpr double kCutoffStepHz = 86.47058868408203;

// Oscillator level: byte / 255, 0..1.
inline float OscillatorLevel(std::uint8_t byte) { return static_cast<float>(byte / 255.0); }

// Filter cutoff: byte × 86.47 Hz, 0..21,963.5 Hz.
inline float FilterCutoffHz(std::uint8_t byte) { return static_cast<float>(byte * kCutoffStepHz); }

// Resonance: byte / 256, 0..0.9921875.
inline float FilterResonance(std::uint8_t byte) { return static_cast<float>(byte * 0.00390625); }

// Sweep advance per frame, 256 / byte / 44,100: the sweep lasts byte / 256 s.
// Byte 0 gives +infinity, so only a note's first frame is swept.
inline float SweepStep(std::uint8_t byte) { return static_cast<float>(256.0 / byte / 44100.0); }

// Hz added to the cutoff at the start of a sweep: byte × 100, 0..25,400 Hz.
inline float SweepDepthHz(std::uint8_t byte) { return static_cast<float>(byte * 100.0); }

// Frequency ratio of oscillator 2: (byte − 128) / 128 semitone, −1..+0.984,
// the exponent rounded first.
inline float DetuneRatio(std::uint8_t byte) {
  const float exponent = static_cast<float>((byte - 128) * 0.0078125);
  return SemitonePow(static_cast<double>(exponent));
}

// Pitch factor of the table synths: (byte − 128) tenths of a semitone,
// 2^(−12.8/12)..2^(12.6/12), the exponent rounded first.
inline float PitchOffsetFactor(std::uint8_t byte) {
  const float exponent = static_cast<float>((byte - 128) / 10.0);
  return SemitonePow(static_cast<double>(exponent));
}

}  // namespace qel
