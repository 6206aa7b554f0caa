// The Glitch's columns (unit type 19) and the step sizes of its cells.
#pragma once

#include <cstdint>
#include <string_view>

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

// The length and interval bytes are divisors: a 0 acts as 1.
inline std::uint32_t GlitchAtLeastOne(std::uint8_t byte) { return byte == 0 ? 1u : byte; }

inline constexpr std::string_view kGlitchGateMeaning = "half period byte × 88 frames";
inline constexpr std::string_view kGlitchRepeatMeaning = "loop byte × 88 frames";
// The gate's half period and the repeat's loop: 88..22,352 frames.
inline std::uint32_t GlitchLengthFrames(std::uint8_t byte) { return GlitchAtLeastOne(byte) * kGlitchLengthStep; }
inline constexpr ColumnRange kGlitchLengthRange =
    Scaled(Widened<GlitchLengthFrames>, "frames", 0, kLastSetting, "0 acts as 1");

inline constexpr std::string_view kGlitchGrainMeaning = "new grain every byte × 8 frames";
// 8..2,032 frames.
inline std::uint32_t GlitchGrainFrames(std::uint8_t byte) { return GlitchAtLeastOne(byte) * kGlitchGrainStep; }

inline constexpr std::string_view kGlitchCrushMeaning = "step 2^(byte mod 32), in 1 / 65,536 of full scale";
// The crush step in 1 / 65,536 of full scale: 2^0..2^31.
inline std::int64_t GlitchCrushStep(std::uint8_t byte) { return std::int64_t{1} << (byte % 32); }

inline constexpr std::string_view kGlitchSpeedMeaning = "grain start advances byte / 254 per frame";
// Frames the grain start advances per frame, kept in double: 0..1.004.
inline double GlitchSpeed(std::uint8_t byte) { return byte / 254.0; }

// What a trigger byte starts; other bytes pass the sound through.
inline constexpr std::string_view kGlitchModeNames[] = {"gate", "repeat", "crush", "slowdown"};
inline constexpr std::string_view kGlitchRepeatStyleNames[] = {"forward", "pingpong"};

inline constexpr ColumnInfo kGlitchColumns[] = {
    {kGlitchTrigger, "trigger", ColumnRole::kTrigger, "the mode it starts", 0,
     Enumeration(1, kGlitchModeNames, "0 and 5..254 pass")},
    {kGlitchGateLength, "gate_length", ColumnRole::kParameter, kGlitchGateMeaning, 50, kGlitchLengthRange},
    {kGlitchRepeatLength, "repeat_length", ColumnRole::kParameter, kGlitchRepeatMeaning, 50, kGlitchLengthRange},
    {kGlitchRepeatStyle, "repeat_style", ColumnRole::kParameter, "the loop's direction (pingpong: back and forth)", 0,
     Enumeration(0, kGlitchRepeatStyleNames, "2..254 pass")},
    {kGlitchCrushBits, "crush_bits", ColumnRole::kParameter, kGlitchCrushMeaning, 8,
     Scaled(Widened<GlitchCrushStep>, "/ 65,536 of full scale")},
    {kGlitchHoldInterval, "hold_interval", ColumnRole::kParameter, "new value every byte frames", 1,
     Scaled(Widened<GlitchAtLeastOne>, "frames", 0, kLastSetting, "0 acts as 1")},
    {kGlitchSpeed, "speed", ColumnRole::kParameter, kGlitchSpeedMeaning, 127, Scaled(GlitchSpeed, "frames per frame")},
    {kGlitchGrainLength, "grain_length", ColumnRole::kParameter, kGlitchGrainMeaning, 64,
     Scaled(Widened<GlitchGrainFrames>, "frames", 0, kLastSetting, "0 acts as 1")},
};
static_assert(IsColumnTable(kGlitchColumns, kGlitchColumnCount));

}  // namespace qel
