// The Glitch's columns (unit type 19) and the step sizes of its cells.
#pragma once

#include <cstdint>

#include "engine/column_table.h"

namespace qel {

enum GlitchColumn : int {
  kGlitchTrigger = 0,       // 0..254: mode started at the next Render
  kGlitchGateLength = 1,    // mode 1
  kGlitchRepeatLength = 2,  // mode 2
  kGlitchRepeatStyle = 3,   // mode 2: 0 forward, 1 back and forth, other: pass
  kGlitchCrushBits = 4,     // mode 3: step 2^(byte mod 32) / 65,536 of full scale
  kGlitchHoldInterval = 5,  // mode 3
  kGlitchSpeed = 6,         // mode 4: grain start advances byte / 254 frames per frame
  kGlitchGrainLength = 7,   // mode 4
  kGlitchColumnCount = 8,
};

// Frames per step of the gate and repeat lengths (about 2 ms), and of the
// grain length.
inline constexpr std::uint32_t kGlitchLengthStep = 88;
inline constexpr std::uint32_t kGlitchGrainStep = 8;

inline constexpr ColumnInfo kGlitchColumns[] = {
    {kGlitchTrigger, "trigger", ColumnRole::kTrigger, "mode 1 gate, 2 repeat, 3 crush, 4 slow-down, other: pass", 0},
    {kGlitchGateLength, "gate_length", ColumnRole::kParameter, "half period byte × 88 frames", 50},
    {kGlitchRepeatLength, "repeat_length", ColumnRole::kParameter, "loop byte × 88 frames", 50},
    {kGlitchRepeatStyle, "repeat_style", ColumnRole::kParameter, "0 forward, 1 back and forth", 0},
    {kGlitchCrushBits, "crush_bits", ColumnRole::kParameter, "step 2^(byte mod 32) / 65,536", 8},
    {kGlitchHoldInterval, "hold_interval", ColumnRole::kParameter, "new value every byte frames", 1},
    {kGlitchSpeed, "speed", ColumnRole::kParameter, "grain start advances byte / 254 per frame", 127},
    {kGlitchGrainLength, "grain_length", ColumnRole::kParameter, "new grain every byte × 8 frames", 64},
};
static_assert(IsColumnTable(kGlitchColumns, kGlitchColumnCount));

}  // namespace qel
