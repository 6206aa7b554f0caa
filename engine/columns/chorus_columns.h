// The Chorus's columns (unit type 8) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "dsp/audio_frame.h"
#include "engine/column_table.h"

namespace qel {

enum ChorusColumn : int {
  kChorusRate = 0,
  kChorusDepth = 1,  // delay (sine + 1.1) × byte frames: 0.1 × byte to 2.1 × byte
  kChorusMode = 2,   // 0 replace, 1 add, 2 subtract, 3 reversed subtract, 4 multiply; other: pass
  kChorusColumnCount = 3,
};

// The double nearest 3.14159 (not pi): the oscillator's half turn.
inline constexpr double kChorusHalfTurn = 3.14159;

inline constexpr std::string_view kChorusRateMeaning = "byte / 25.5 Hz";
// The oscillator's radians per frame for 0 to 9.96 Hz.
inline float ChorusStepRadians(std::uint8_t byte) {
  return static_cast<float>(byte / 25.5 * 2.0 * kChorusHalfTurn / kSampleRateHz);
}
// The oscillator's rate in Hz, for the reference.
inline double ChorusHz(std::uint8_t byte) {
  return static_cast<double>(ChorusStepRadians(byte)) * kSampleRateHz / (2.0 * kChorusHalfTurn);
}

// How the delayed copy meets the input.
inline constexpr std::string_view kChorusModeNames[] = {"replace", "add", "subtract", "reverse-subtract", "multiply"};

inline constexpr ColumnInfo kChorusColumns[] = {
    {kChorusRate, "rate", ColumnRole::kParameter, kChorusRateMeaning, 10, Scaled(ChorusHz, "Hz")},
    {kChorusDepth, "depth", ColumnRole::kParameter, "delay (sine + 1.1) × byte frames", 100, PlainByte("")},
    {kChorusMode, "mode", ColumnRole::kParameter, "how the delayed copy meets the input", 1,
     Enumeration(0, kChorusModeNames, "5..254 pass")},
};
static_assert(IsColumnTable(kChorusColumns, kChorusColumnCount));

}  // namespace qel
