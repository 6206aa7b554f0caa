// The Equalizer's columns (unit type 9) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "dsp/audio_frame.h"
#include "engine/column_table.h"

namespace qel {

// Turns the nine cells of an Equalizer row into settings for three bands: the gains first, then a
// frequency and resonance pair per band. The enumerators index the cells, and the table at the end
// gives each index its name, meaning, default and range. Those ranges are built from the same
// inline functions that scale a byte, so a changed formula carries into them, but the meaning
// strings must be edited by hand.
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
    "band gain byte / 128 up to 128 (a cut), 1 + (byte − 128) / 127 × 20 above (a boost)";
// A boost byte's factor on its band's output: (g − 128) / 127 × 20, rounded to
// float, 0.157 at 129 to 19.84 at 254.
inline float EqualizerBoost(std::uint8_t g) { return static_cast<float>((g - 128) / 127.0 * 20.0); }
// The band's gain inside its passband. A boost adds the boosting output,
// which passes there whole: 1.157 (+1.3 dB) at 129 to 20.84 (+26.4 dB) at
// 254. A cut mixes the input back into the cutting output, which passes
// nothing there: byte / 128, from silence at 0 to none at 128 (−6 dB at 64).
inline double EqualizerBandGain(std::uint8_t g) {
  return g <= kEqualizerUnityGain ? g / 128.0 : 1.0 + static_cast<double>(EqualizerBoost(g));
}
inline constexpr ColumnRange kEqualizerGainRange = Scaled(EqualizerBandGain, "× gain");

inline constexpr std::string_view kEqualizerLowFrequencyMeaning = "byte × 2 Hz";
// Low band cutoff: 0 to 508 Hz.
inline float EqualizerLowCutoffHz(std::uint8_t byte) { return static_cast<float>(byte * 2.0); }

inline constexpr std::string_view kEqualizerUpperFrequencyMeaning = "byte / 255 × 44,100 Hz";
// Mid and high band cutoffs.
inline float EqualizerUpperCutoffHz(std::uint8_t byte) { return static_cast<float>(byte / 255.0 * kSampleRateHz); }
// Byte 127 gives about 21,963 Hz; from 128 (about 22,136 Hz) the cutoff lies above half the sample
// rate.
inline constexpr ColumnRange kEqualizerUpperRange = Scaled(Widened<EqualizerUpperCutoffHz>, "Hz");

inline constexpr ColumnInfo kEqualizerColumns[] = {
    {kEqualizerLowGain, "low_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange,
     "boosts or cuts the low band, in dB (\"+6 dB\", \"-6 dB\"; 0 removes it)"},
    {kEqualizerMidGain, "mid_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange,
     "boosts or cuts the middle band, in dB (\"+6 dB\", \"-6 dB\"; 0 removes it)"},
    {kEqualizerHighGain, "high_gain", ColumnRole::kParameter, kEqualizerGainMeaning, 128, kEqualizerGainRange,
     "boosts or cuts the high band, in dB (\"+6 dB\", \"-6 dB\"; 0 removes it)"},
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
