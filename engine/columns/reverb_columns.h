// The Reverb's columns (unit type 16) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

enum ReverbColumn : int {
  kReverbDry = 0,  // on the input passed straight through
  kReverbWet = 1,  // on the sum of the eight comb outputs
  kReverbFeedback = 2,
  kReverbCombMix = 3,  // share of the delayed sample in each comb's output
  kReverbUnused4 = 4,  // stored with the row, ignored
  kReverbColumnCount = 5,
};

// 0.73 as a float (0.7300000190734863): the feedback at byte 0.
inline constexpr float kReverbFeedbackBase = 0.73f;

inline constexpr std::string_view kReverbFeedbackMeaning = "byte / 255 × 0.25 + 0.73";
// 0.73 to 0.979.
inline float ReverbFeedback(std::uint8_t byte) {
  return static_cast<float>(byte / 255.0 * 0.25 + static_cast<double>(kReverbFeedbackBase));
}

inline constexpr ColumnInfo kReverbColumns[] = {
    {kReverbDry, "dry", ColumnRole::kParameter, kByteOver255Meaning, 254, kByteOver255LevelRange,
     "the dry sound passed through"},
    {kReverbWet, "wet", ColumnRole::kParameter, kByteOver255Meaning, 64, kByteOver255LevelRange, "the reverb's level"},
    {kReverbFeedback, "feedback", ColumnRole::kParameter, kReverbFeedbackMeaning, 128,
     Scaled(Widened<ReverbFeedback>, ""), "the tail's length: higher rings longer"},
    {kReverbCombMix, "comb_mix", ColumnRole::kParameter, kByteOver255Meaning, 128, kByteOver255Range,
     "the blend of the reverb's two banks of echoes"},
    {kReverbUnused4, "unused4", ColumnRole::kParameter, "ignored", 0, kIgnoredRange},
};
static_assert(IsColumnTable(kReverbColumns, kReverbColumnCount));

}  // namespace qel
