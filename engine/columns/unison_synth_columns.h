// The UnisonSynth's columns (unit type 20): 29 parameters, then one note
// column per voice, with the scalings of its cells.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numbers>
#include <string_view>

#include "dsp/audio_frame.h"
#include "engine/column_table.h"
#include "engine/columns/synth_scalings.h"

namespace qel {

// Columns of a UnisonSynth row; note column k is kUnisonNote0 + k.
enum UnisonColumn : int {
  kUnisonCount = 0,
  kUnisonOsc1Shape = 1,
  kUnisonOsc1Volume = 2,
  kUnisonOsc1Transpose = 3,
  kUnisonOsc2Shape = 4,
  kUnisonOsc2Volume = 5,
  kUnisonOsc2Transpose = 6,
  kUnisonOsc3Shape = 7,
  kUnisonOsc3Volume = 8,
  kUnisonOsc3Transpose = 9,
  kUnisonDetune = 10,
  kUnisonFilterType = 11,
  kUnisonCutoff = 12,
  kUnisonResonance = 13,
  kUnisonAmpAttack = 14,
  kUnisonAmpDecay = 15,
  kUnisonAmpSustain = 16,
  kUnisonAmpHold = 17,
  kUnisonAmpRelease = 18,
  kUnisonFilterAttack = 19,
  kUnisonFilterDecay = 20,
  kUnisonFilterSustain = 21,
  kUnisonFilterHold = 22,
  kUnisonFilterRelease = 23,
  kUnisonFilterAmount = 24,
  kUnisonLfoRate = 25,
  kUnisonLfoAmount = 26,
  kUnisonGlide = 27,
  kUnisonCentring = 28,
  kUnisonParameterCount = 29,
  kUnisonNote0 = 29,
};

inline constexpr int kUnisonMaxNoteColumns = 10;
// The most copies an oscillator plays.
inline constexpr int kUnisonMaxCopies = 32;

// Column scalings, applied by UnisonVoice::ApplyUnitParameters. Each rounds
// to float once at the end unless it says otherwise.

// Levels and sustains: 0..1.
inline float UnisonLevel(std::uint8_t byte) { return static_cast<float>(byte / 255.0); }
inline constexpr ColumnRange kUnisonLevelRange = Scaled(Widened<UnisonLevel>, "");

inline constexpr std::string_view kUnisonTransposeMeaning = "byte − 128 semitones";
// Oscillator transpose: −128..127.
inline int UnisonTranspose(std::uint8_t byte) { return byte - 128; }
inline constexpr ColumnRange kUnisonTransposeRange = Scaled(Widened<UnisonTranspose>, "semitones");

inline constexpr std::string_view kUnisonDetuneMeaning = "byte / 255 × 0.0002 periods per frame";
// Detune spread of the last copy, kept in double.
inline double UnisonDetuneSpread(std::uint8_t byte) { return byte / 255.0 * static_cast<double>(0.0002f); }

inline constexpr std::string_view kUnisonCutoffMeaning = "(byte / 255)² × 22,050 Hz";
// Base cutoff, rounded to float after each step.
inline float UnisonCutoffHz(std::uint8_t byte) {
  const float x = static_cast<float>(byte / 255.0);
  const float x2 = static_cast<float>(static_cast<double>(x) * x);
  return static_cast<float>(x2 * kNyquistHz);
}

inline constexpr std::string_view kUnisonResonanceMeaning = "Q = byte / 255 × 10";
// Byte 0 would give Q = 0 and an infinite alpha in the biquad; it is read as
// byte 1 (Q = 0.039), the smallest positive step.
inline float UnisonResonance(std::uint8_t byte) {
  const int b = byte == 0 ? 1 : byte;
  return static_cast<float>(b / 255.0 * 10.0);
}

// Attack, decay and release: byte × 441 samples (10 ms steps).
inline int UnisonEnvelopeFrames(std::uint8_t byte) { return byte * static_cast<int>(kEnvelopeStepFrames); }
// Hold: byte × 4,410 samples (100 ms steps).
inline int UnisonHoldFrames(std::uint8_t byte) { return byte * static_cast<int>(kHoldStepFrames); }
inline constexpr ColumnRange kUnisonEnvelopeRange = Scaled(Widened<UnisonEnvelopeFrames>, "frames");
inline constexpr ColumnRange kUnisonHoldRange = Scaled(Widened<UnisonHoldFrames>, "frames");

inline constexpr std::string_view kUnisonBipolarMeaning = "byte / 255 × 44,100 − 22,050 Hz";
// Filter envelope and LFO amounts.
inline float UnisonBipolarHz(std::uint8_t byte) {
  return static_cast<float>(byte / 255.0 * kSampleRateHz - kNyquistHz);
}
inline constexpr ColumnRange kUnisonBipolarRange = Scaled(Widened<UnisonBipolarHz>, "Hz");

inline constexpr std::string_view kUnisonLfoRateMeaning = "byte / 255 × 5.093 Hz";
// LFO radians per sample: ((byte / 255) / 44,100) × 32.
inline double UnisonLfoRate(std::uint8_t byte) { return ((byte / 255.0) / kSampleRateHz) * 32.0; }
// The LFO's rate in Hz, for the reference.
inline double UnisonLfoHz(std::uint8_t byte) { return UnisonLfoRate(byte) * kSampleRateHz / (2.0 * std::numbers::pi); }

// Copies per oscillator: a count of 0 would divide by 0 and more than 32
// would need more phases, so 0 plays as 1 copy, above 32 as 32.
inline int UnisonCopies(std::uint8_t byte) { return std::clamp<int>(byte, 1, kUnisonMaxCopies); }
// Glide length per glide byte, samples.
inline constexpr int kUnisonGlideFramesPerStep = 510;
// The glide's length in frames; 0 is no glide.
inline int UnisonGlideFrames(int byte) { return byte * kUnisonGlideFramesPerStep; }
inline double UnisonGlideRangeFrames(std::uint8_t byte) { return UnisonGlideFrames(byte); }

inline constexpr std::string_view kUnisonShapeMeaning = "oscillator shape";
// The voice's own shape order, not the wave tables'.
inline constexpr std::string_view kUnisonShapeNames[] = {"off", "sine", "saw", "square", "noise", "triangle"};
inline constexpr ColumnRange kUnisonShapeRange = Enumeration(0, kUnisonShapeNames, "6..254 silence");
// The biquad's types; 3 keeps the skirt gain, 4 a 0 dB peak.
inline constexpr std::string_view kUnisonFilterNames[] = {"off",          "lowpass", "highpass", "bandpass",
                                                          "bandpass-0db", "notch",   "allpass"};

inline constexpr ColumnInfo kUnisonSynthColumns[] = {
    {kUnisonCount, "unison", ColumnRole::kParameter, "byte copies per oscillator", 1,
     Scaled(Widened<UnisonCopies>, "copies", 1, kUnisonMaxCopies, "0 acts as 1, 33..254 as 32")},
    {kUnisonOsc1Shape, "osc1_shape", ColumnRole::kParameter, kUnisonShapeMeaning, 2, kUnisonShapeRange},
    {kUnisonOsc1Volume, "osc1_volume", ColumnRole::kParameter, kLevelMeaning, 254, kUnisonLevelRange},
    {kUnisonOsc1Transpose, "osc1_transpose", ColumnRole::kParameter, kUnisonTransposeMeaning, 128,
     kUnisonTransposeRange},
    {kUnisonOsc2Shape, "osc2_shape", ColumnRole::kParameter, kUnisonShapeMeaning, 0, kUnisonShapeRange},
    {kUnisonOsc2Volume, "osc2_volume", ColumnRole::kParameter, kLevelMeaning, 0, kUnisonLevelRange},
    {kUnisonOsc2Transpose, "osc2_transpose", ColumnRole::kParameter, kUnisonTransposeMeaning, 128,
     kUnisonTransposeRange},
    {kUnisonOsc3Shape, "osc3_shape", ColumnRole::kParameter, kUnisonShapeMeaning, 0, kUnisonShapeRange},
    {kUnisonOsc3Volume, "osc3_volume", ColumnRole::kParameter, kLevelMeaning, 0, kUnisonLevelRange},
    {kUnisonOsc3Transpose, "osc3_transpose", ColumnRole::kParameter, kUnisonTransposeMeaning, 128,
     kUnisonTransposeRange},
    {kUnisonDetune, "detune", ColumnRole::kParameter, kUnisonDetuneMeaning, 0,
     Scaled(UnisonDetuneSpread, "periods per frame")},
    {kUnisonFilterType, "filter_type", ColumnRole::kParameter, "biquad filter type", 0,
     Enumeration(0, kUnisonFilterNames, "7..254 as 0")},
    {kUnisonCutoff, "cutoff", ColumnRole::kParameter, kUnisonCutoffMeaning, 254, Scaled(Widened<UnisonCutoffHz>, "Hz")},
    {kUnisonResonance, "resonance", ColumnRole::kParameter, kUnisonResonanceMeaning, 18,
     Scaled(Widened<UnisonResonance>, "Q", 0, kLastSetting, "0 reads as 1")},
    {kUnisonAmpAttack, "amp_attack", ColumnRole::kParameter, kEnvelopeMeaning, 1, kUnisonEnvelopeRange},
    {kUnisonAmpDecay, "amp_decay", ColumnRole::kParameter, kEnvelopeMeaning, 20, kUnisonEnvelopeRange},
    {kUnisonAmpSustain, "amp_sustain", ColumnRole::kParameter, kLevelMeaning, 200, kUnisonLevelRange},
    {kUnisonAmpHold, "amp_hold", ColumnRole::kParameter, kHoldMeaning, 254, kUnisonHoldRange},
    {kUnisonAmpRelease, "amp_release", ColumnRole::kParameter, kEnvelopeMeaning, 20, kUnisonEnvelopeRange},
    {kUnisonFilterAttack, "filter_attack", ColumnRole::kParameter, kEnvelopeMeaning, 0, kUnisonEnvelopeRange},
    {kUnisonFilterDecay, "filter_decay", ColumnRole::kParameter, kEnvelopeMeaning, 0, kUnisonEnvelopeRange},
    {kUnisonFilterSustain, "filter_sustain", ColumnRole::kParameter, kLevelMeaning, 0, kUnisonLevelRange},
    {kUnisonFilterHold, "filter_hold", ColumnRole::kParameter, kHoldMeaning, 0, kUnisonHoldRange},
    // A release of 0 is one the voice does not define (its first step is
    // 0/0): the default releases with the amplitude envelope's default.
    {kUnisonFilterRelease, "filter_release", ColumnRole::kParameter, kEnvelopeMeaning, 20, kUnisonEnvelopeRange},
    {kUnisonFilterAmount, "filter_amount", ColumnRole::kParameter, kUnisonBipolarMeaning, 128, kUnisonBipolarRange},
    {kUnisonLfoRate, "lfo_rate", ColumnRole::kParameter, kUnisonLfoRateMeaning, 0, Scaled(UnisonLfoHz, "Hz")},
    {kUnisonLfoAmount, "lfo_amount", ColumnRole::kParameter, kUnisonBipolarMeaning, 128, kUnisonBipolarRange},
    {kUnisonGlide, "glide", ColumnRole::kParameter, "0 alternate voices, else glide byte × 510 frames", 0,
     Scaled(UnisonGlideRangeFrames, "frames", 1, kLastSetting, "0 alternates voices")},
    {kUnisonCentring, "centring", ColumnRole::kParameter, "byte / 255: 0 spreads copies, 1 centres them", 128,
     kUnisonLevelRange},
};
static_assert(IsColumnTable(kUnisonSynthColumns, kUnisonParameterCount));

}  // namespace qel
