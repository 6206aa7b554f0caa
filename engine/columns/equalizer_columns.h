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

inline constexpr std::string_view kEqualizerGainMeaning =
    "band gain 1 + (byte − 128) / 127 × 20 above 128; 0..128 cut to byte / 128";
// A boost byte's factor on its band's output: (g − 128) / 127 × 20, rounded to
// float, 0.157 at 129 to 19.84 at 254.
inline float EqualizerBoost(std::uint8_t g) { return static_cast<float>((g - 128) / 127.0 * 20.0); }
// The band's gain inside its passband, where the boosting output passes
// whole: the input plus the boost, 1.157 (+1.3 dB) to 20.84 (+26.4 dB).
inline double EqualizerBandBoost(std::uint8_t g) { return 1.0 + static_cast<double>(EqualizerBoost(g)); }
inline constexpr ColumnRange kEqualizerGainRange =
    Scaled(EqualizerBandBoost, "× gain", kEqualizerUnityGain + 1, kLastSetting, "0..128 cut, 128 none");

inline constexpr std::string_view kEqualizerLowFrequencyMeaning = "byte × 2 Hz";
// Low band cutoff: 0 to 508 Hz.
inline float EqualizerLowCutoffHz(std::uint8_t byte) { return static_cast<float>(byte * 2.0); }

inline constexpr std::string_view kEqualizerUpperFrequencyMeaning = "byte / 255 × 44,100 Hz";
// Mid and high band cutoffs.
inline float EqualizerUpperCutoffHz(std::uint8_t byte) { return static_cast<float>(byte / 255.0 * kSampleRateHz); }
inline constexpr ColumnRange kEqualizerUpperRange = Scaled(Widened<EqualizerUpperCutoffHz>, "Hz");

inline constexpr ColumnInfo kEqualizerColumns[] = {
    {kEqualizerLowGain, "low_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange,
     "boosts the low band, in dB (\"+6 dB\"), or cuts it with bytes below 128 (0 removes it)"},
    {kEqualizerMidGain, "mid_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange,
     "boosts the middle band, in dB (\"+6 dB\"), or cuts it with bytes below 128 (0 removes it)"},
    {kEqualizerHighGain, "high_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange,
     "boosts the high band, in dB (\"+6 dB\"), or cuts it with bytes below 128 (0 removes it)"},
    {kEqualizerLowFrequency, "low_frequency", ColumnRole::kParameter, kEqualizerLowFrequencyMeaning, 100,
     Scaled(Widened<EqualizerLowCutoffHz>, "Hz"), "where the low band ends"},
    {kEqualizerLowResonance, "low_resonance", ColumnRole::kParameter, kByteOver255Meaning, 0, kByteOver255Range,
     "emphasis at the low band's edge"},
    {kEqualizerMidFrequency, "mid_frequency", ColumnRole::kParameter, kEqualizerUpperFrequencyMeaning, 6,
     kEqualizerUpperRange, "the middle band's centre"},
    {kEqualizerMidResonance, "mid_resonance", ColumnRole::kParameter, kByteOver255Meaning, 0, kByteOver255Range,
     "emphasis at the middle band's centre"},
    {kEqualizerHighFrequency, "high_frequency", ColumnRole::kParameter, kEqualizerUpperFrequencyMeaning, 30,
     kEqualizerUpperRange, "where the high band begins"},
    {kEqualizerHighResonance, "high_resonance", ColumnRole::kParameter, kByteOver255Meaning, 0, kByteOver255Range,
     "emphasis at the high band's edge"},
};
static_assert(IsColumnTable(kEqualizerColumns, kEqualizerColumnCount));

}  // namespace qel
