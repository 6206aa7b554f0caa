// The Delay's columns (unit type 5) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

enum DelayColumn : int {
  kDelayLeftDry = 0,
  kDelayRightDry = 1,
  kDelayLeftWet = 2,  // on the line's output
  kDelayRightWet = 3,
  kDelayLeftLength = 4,
  kDelayRightLength = 5,
  kDelayUnused6 = 6,       // stored with the row, ignored
  kDelayUnused7 = 7,       // stored with the row, ignored
  kDelayLeftFeedback = 8,  // of the output fed back into the line
  kDelayRightFeedback = 9,
  kDelayColumnCount = 10,
};

// Frames per step of a length byte (about 7.71 ms).
inline constexpr int kDelayLengthStep = 340;

// Dry, wet and feedback gains: byte / 255, kept in double.
inline double DelayGain(std::uint8_t byte) { return byte / 255.0; }

inline constexpr std::string_view kDelayLengthMeaning = "byte × 340 frames";
// A length byte of 0 acts as 1 (340 frames): the length is a divisor.
inline int DelayLineLength(std::uint8_t byte) { return (byte == 0 ? 1 : byte) * kDelayLengthStep; }
inline constexpr ColumnRange kDelayLengthRange =
    Scaled(Widened<DelayLineLength>, "frames", 0, kLastSetting, "0 acts as 1");

inline constexpr ColumnInfo kDelayColumns[] = {
    {kDelayLeftDry, "left_dry", ColumnRole::kParameter, kByteOver255Meaning, 254, Scaled(DelayGain, "level"),
     "the dry sound passed through on the left"},
    {kDelayRightDry, "right_dry", ColumnRole::kParameter, kByteOver255Meaning, 254, Scaled(DelayGain, "level"),
     "the dry sound passed through on the right"},
    {kDelayLeftWet, "left_wet", ColumnRole::kParameter, kByteOver255Meaning, 100, Scaled(DelayGain, "level"),
     "the level of the left echoes"},
    {kDelayRightWet, "right_wet", ColumnRole::kParameter, kByteOver255Meaning, 100, Scaled(DelayGain, "level"),
     "the level of the right echoes"},
    {kDelayLeftLength, "left_length", ColumnRole::kParameter, kDelayLengthMeaning, 40, kDelayLengthRange,
     "the time between left echoes, in steps of 340 frames (7.7 ms)"},
    {kDelayRightLength, "right_length", ColumnRole::kParameter, kDelayLengthMeaning, 45, kDelayLengthRange,
     "the time between right echoes, in steps of 340 frames (7.7 ms)"},
    {kDelayUnused6, "unused6", ColumnRole::kParameter, "ignored", 0, kIgnoredRange},
    {kDelayUnused7, "unused7", ColumnRole::kParameter, "ignored", 0, kIgnoredRange},
    {kDelayLeftFeedback, "left_feedback", ColumnRole::kParameter, kByteOver255Meaning, 100, Scaled(DelayGain, "level"),
     "how much of each left echo comes back: higher gives more repeats"},
    {kDelayRightFeedback, "right_feedback", ColumnRole::kParameter, kByteOver255Meaning, 100,
     Scaled(DelayGain, "level"), "how much of each right echo comes back: higher gives more repeats"},
};
static_assert(IsColumnTable(kDelayColumns, kDelayColumnCount));

}  // namespace qel
