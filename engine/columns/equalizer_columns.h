// The Equalizer's columns (unit type 9) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "dsp/audio_frame.h"
#include "engine/column_table.h"

namespace qel {

enum EqualizerColumn : int {
  kEqualizerLowGain = 0,
  kEqualizerMidGain = 1,
  kEqualizerHighGain = 2,
  kEqualizerLowFrequency = 3,
  kEqualizerLowResonance = 4,
  kEqualizerMidFrequency = 5,
  kEqualizerMidResonance = 6,
  kEqualizerHighFrequency = 7,
  kEqualizerHighResonance = 8,
  kEqualizerColumnCount = 9,
};

// Gain bytes up to this one cut; above it they boost.
inline constexpr std::uint8_t kEqualizerUnityGain = 128;

inline constexpr std::string_view kEqualizerGainMeaning = "boost (byte − 128) / 127 × 20 above 128; 0..128 cut";
// A boost byte's factor on its band's output: (g − 128) / 127 × 20, rounded to
// float, 0.157 at 129 to 19.84 at 254.
inline float EqualizerBoost(std::uint8_t g) { return static_cast<float>((g - 128) / 127.0 * 20.0); }
inline constexpr ColumnRange kEqualizerGainRange =
    Scaled(Widened<EqualizerBoost>, "× boost", kEqualizerUnityGain + 1, kLastSetting, "0..128 cut, 128 none");

inline constexpr std::string_view kEqualizerLowFrequencyMeaning = "byte × 2 Hz";
// Low band cutoff: 0 to 508 Hz.
inline float EqualizerLowCutoffHz(std::uint8_t byte) { return static_cast<float>(byte * 2.0); }

inline constexpr std::string_view kEqualizerUpperFrequencyMeaning = "byte / 255 × 44,100 Hz";
// Mid and high band cutoffs.
inline float EqualizerUpperCutoffHz(std::uint8_t byte) { return static_cast<float>(byte / 255.0 * kSampleRateHz); }
inline constexpr ColumnRange kEqualizerUpperRange = Scaled(Widened<EqualizerUpperCutoffHz>, "Hz");

inline constexpr ColumnInfo kEqualizerColumns[] = {
    {kEqualizerLowGain, "low_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange},
    {kEqualizerMidGain, "mid_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange},
    {kEqualizerHighGain, "high_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange},
    {kEqualizerLowFrequency, "low_frequency", ColumnRole::kParameter, kEqualizerLowFrequencyMeaning, 100,
     Scaled(Widened<EqualizerLowCutoffHz>, "Hz")},
    {kEqualizerLowResonance, "low_resonance", ColumnRole::kParameter, kByteOver255Meaning, 0, kByteOver255Range},
    {kEqualizerMidFrequency, "mid_frequency", ColumnRole::kParameter, kEqualizerUpperFrequencyMeaning, 6,
     kEqualizerUpperRange},
    {kEqualizerMidResonance, "mid_resonance", ColumnRole::kParameter, kByteOver255Meaning, 0, kByteOver255Range},
    {kEqualizerHighFrequency, "high_frequency", ColumnRole::kParameter, kEqualizerUpperFrequencyMeaning, 30,
     kEqualizerUpperRange},
    {kEqualizerHighResonance, "high_resonance", ColumnRole::kParameter, kByteOver255Meaning, 0, kByteOver255Range},
};
static_assert(IsColumnTable(kEqualizerColumns, kEqualizerColumnCount));

}  // namespace qel
