// The unison voice's free-running sine LFO, 0..1. Its phase is never reset or
// wrapped.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/exact_math.h"
#include "engine/columns/unison_synth_columns.h"

namespace qel {

struct UnisonLfo {
  double phase = 0.0;  // radians
  double rate = 0.0;   // radians per sample
};

// The rate of an LFO rate byte: 0..5.093 Hz.
inline void LfoSetRate(UnisonLfo& lfo, std::uint8_t byte) { lfo.rate = UnisonLfoRate(byte); }

// The LFO's value from the sine of its phase, 0..1.
inline float LfoFromSine(float s) { return static_cast<float>((static_cast<double>(s) + 1.0) * 0.5); }

// The value at the current phase, then one step.
inline float LfoNext(UnisonLfo& lfo) {
  const float p = static_cast<float>(lfo.phase);
  lfo.phase = lfo.rate + lfo.phase;
  return LfoFromSine(Sin(static_cast<double>(p)));
}

// `frames` steps at once.
inline void LfoSkip(UnisonLfo& lfo, int frames) { lfo.phase = frames * lfo.rate + lfo.phase; }

}  // namespace qel
