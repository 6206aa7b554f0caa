// The Compressor's columns (unit type 6) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

enum CompressorColumn : int {
  kCompressorThreshold = 0,
  kCompressorRatio = 1,  // the byte itself, divisor of the magnitude above the threshold
  kCompressorGain = 2,
  kCompressorColumnCount = 3,
};

inline constexpr std::string_view kCompressorGainMeaning = "byte / 255 × 20";
// Make-up gain: 0 to 19.92.
inline float CompressorGain(std::uint8_t byte) { return static_cast<float>(byte / 255.0 * 20.0); }

inline constexpr ColumnInfo kCompressorColumns[] = {
    {kCompressorThreshold, "threshold", ColumnRole::kParameter, kByteOver255Meaning, 128, kByteOver255LevelRange,
     "the level above which it compresses"},
    {kCompressorRatio, "ratio", ColumnRole::kParameter, "divisor above the threshold", 4, PlainByte(""),
     "how hard: above the threshold the excess is divided by this (0 is undefined)"},
    {kCompressorGain, "gain", ColumnRole::kParameter, kCompressorGainMeaning, 13,
     Scaled(Widened<CompressorGain>, "× gain"), "make-up gain after compressing"},
};
static_assert(IsColumnTable(kCompressorColumns, kCompressorColumnCount));

}  // namespace qel
