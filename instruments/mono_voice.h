// One voice of the MonoSynth: two wave-table oscillators, a 60-frame attack
// ramp, a 600-frame fade-out and a swept state-variable filter.
#pragma once

#include <cstdint>

#include "dsp/state_variable_filter.h"
#include "engine/columns/mono_synth_columns.h"

namespace qel {

// Frames of the attack ramp and of the fade-out after a note event.
inline constexpr std::uint32_t kMonoAttackFrames = 60;
inline constexpr std::uint32_t kMonoFadeFrames = 600;

struct MonoVoice {
  // The parameter bytes, indexed by MonoSynthColumn.
  std::uint8_t parameters[kMonoParameterCount] = {};
  // Oscillators: steps in cycles per frame; phases in cycles, never wrapped
  // (ReadWave wraps what it reads).
  float osc1_step = 0.0f;
  double osc1_phase = 0.0;
  float osc2_step = 0.0f;
  double osc2_phase = 0.0;
  // Derived from the parameter bytes at every render of the current voice.
  float sweep_position = 0.0f;  // 0 at note on; the sweep acts while it is at most 1
  float sweep_step = 0.0f;      // 256 / sweep time byte / 44,100
  float osc1_level = 0.0f;
  float osc2_level = 0.0f;
  float base_cutoff_hz = 0.0f;
  float resonance = 0.0f;
  float sweep_depth_hz = 0.0f;
  // Counters.
  std::uint32_t attack_counter = 0;  // frames since note on, up to 60
  std::uint32_t fade_counter = 0;    // frames of fade-out left, 600 down to 0
  std::int32_t active = 0;           // 1 while the voice sounds
  StateVariableFilter filter;
};

}  // namespace qel
