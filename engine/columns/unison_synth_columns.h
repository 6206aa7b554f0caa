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
inline constexpr ColumnRange kUnisonLevelRange = Scaled(Widened<UnisonLevel>, "level");

inline constexpr std::string_view kUnisonTransposeMeaning = "byte − 128 semitones";
// Oscillator transpose: −128..127.
inline int UnisonTranspose(std::uint8_t byte) { return byte - 128; }
inline constexpr ColumnRange kUnisonTransposeRange = Scaled(Widened<UnisonTranspose>, "semitones");

inline constexpr std::string_view kUnisonDetuneMeaning = "byte / 255 × 8.82 Hz (0.0002 periods per frame)";
// Detune spread of the last copy, kept in double.
inline double UnisonDetuneSpread(std::uint8_t byte) { return byte / 255.0 * static_cast<double>(0.0002f); }
// The spread in Hz for a period-1 shape (saw, square), for the reference and
// values in units.
inline double UnisonDetuneHz(std::uint8_t byte) { return UnisonDetuneSpread(byte) * kSampleRateHz; }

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
     Scaled(Widened<UnisonCopies>, "copies", 1, kUnisonMaxCopies, "0 acts as 1, 33..254 as 32"),
     "copies of each oscillator, spread in pitch and across the stereo field for width"},
    {kUnisonOsc1Shape, "osc1_shape", ColumnRole::kParameter, kUnisonShapeMeaning, 2, kUnisonShapeRange,
     "oscillator 1's wave"},
    {kUnisonOsc1Volume, "osc1_volume", ColumnRole::kParameter, kLevelMeaning, 254, kUnisonLevelRange,
     "oscillator 1's level"},
    {kUnisonOsc1Transpose, "osc1_transpose", ColumnRole::kParameter, kUnisonTransposeMeaning, 128,
     kUnisonTransposeRange, "oscillator 1's pitch in semitones from the note (128: as written)"},
    {kUnisonOsc2Shape, "osc2_shape", ColumnRole::kParameter, kUnisonShapeMeaning, 0, kUnisonShapeRange,
     "oscillator 2's wave (off by default)"},
    {kUnisonOsc2Volume, "osc2_volume", ColumnRole::kParameter, kLevelMeaning, 0, kUnisonLevelRange,
     "oscillator 2's level"},
    {kUnisonOsc2Transpose, "osc2_transpose", ColumnRole::kParameter, kUnisonTransposeMeaning, 128,
     kUnisonTransposeRange, "oscillator 2's pitch in semitones from the note (128: as written)"},
    {kUnisonOsc3Shape, "osc3_shape", ColumnRole::kParameter, kUnisonShapeMeaning, 0, kUnisonShapeRange,
     "oscillator 3's wave (off by default)"},
    {kUnisonOsc3Volume, "osc3_volume", ColumnRole::kParameter, kLevelMeaning, 0, kUnisonLevelRange,
     "oscillator 3's level"},
    {kUnisonOsc3Transpose, "osc3_transpose", ColumnRole::kParameter, kUnisonTransposeMeaning, 128,
     kUnisonTransposeRange, "oscillator 3's pitch in semitones from the note (128: as written)"},
    {kUnisonDetune, "detune", ColumnRole::kParameter, kUnisonDetuneMeaning, 0, Scaled(UnisonDetuneHz, "Hz"),
     "how far the copies spread in pitch: the last copy up to 8.8 Hz sharp"},
    {kUnisonFilterType, "filter_type", ColumnRole::kParameter, "biquad filter type", 0,
     Enumeration(0, kUnisonFilterNames, "7..254 as 0"), "which part of the sound passes the filter"},
    {kUnisonCutoff, "cutoff", ColumnRole::kParameter, kUnisonCutoffMeaning, 254, Scaled(Widened<UnisonCutoffHz>, "Hz"),
     "where the filter cuts, before the envelope and the LFO move it"},
    {kUnisonResonance, "resonance", ColumnRole::kParameter, kUnisonResonanceMeaning, 18,
     Scaled(Widened<UnisonResonance>, "Q", 0, kLastSetting, "0 reads as 1"),
     "the filter's Q: higher rings at the cutoff"},
    {kUnisonAmpAttack, "amp_attack", ColumnRole::kParameter, kEnvelopeMeaning, 1, kUnisonEnvelopeRange,
     "the rise to full level after a note starts"},
    {kUnisonAmpDecay, "amp_decay", ColumnRole::kParameter, kEnvelopeMeaning, 20, kUnisonEnvelopeRange,
     "the fall from full level to the sustain level"},
    {kUnisonAmpSustain, "amp_sustain", ColumnRole::kParameter, kLevelMeaning, 200, kUnisonLevelRange,
     "the level held while the note lasts"},
    {kUnisonAmpHold, "amp_hold", ColumnRole::kParameter, kHoldMeaning, 254, kUnisonHoldRange,
     "how long the sustain lasts before the release starts by itself"},
    {kUnisonAmpRelease, "amp_release", ColumnRole::kParameter, kEnvelopeMeaning, 20, kUnisonEnvelopeRange,
     "the fade after OFF"},
    {kUnisonFilterAttack, "filter_attack", ColumnRole::kParameter, kEnvelopeMeaning, 0, kUnisonEnvelopeRange,
     "the filter envelope's rise: it moves the cutoff by filter_amount"},
    {kUnisonFilterDecay, "filter_decay", ColumnRole::kParameter, kEnvelopeMeaning, 0, kUnisonEnvelopeRange,
     "the filter envelope's fall to its sustain"},
    {kUnisonFilterSustain, "filter_sustain", ColumnRole::kParameter, kLevelMeaning, 0, kUnisonLevelRange,
     "the filter envelope's level while the note lasts"},
    {kUnisonFilterHold, "filter_hold", ColumnRole::kParameter, kHoldMeaning, 0, kUnisonHoldRange,
     "how long the filter envelope sustains before its release"},
    // A release of 0 is one the voice does not define (its first step is
    // 0/0): the default releases with the amplitude envelope's default.
    {kUnisonFilterRelease, "filter_release", ColumnRole::kParameter, kEnvelopeMeaning, 20, kUnisonEnvelopeRange,
     "the filter envelope's fade after OFF"},
    {kUnisonFilterAmount, "filter_amount", ColumnRole::kParameter, kUnisonBipolarMeaning, 128, kUnisonBipolarRange,
     "how far the filter envelope moves the cutoff at its peak: up above 128, down below"},
    {kUnisonLfoRate, "lfo_rate", ColumnRole::kParameter, kUnisonLfoRateMeaning, 0, Scaled(UnisonLfoHz, "Hz"),
     "how fast the LFO sweeps the cutoff up and down (0: it stands still, halfway)"},
    {kUnisonLfoAmount, "lfo_amount", ColumnRole::kParameter, kUnisonBipolarMeaning, 128, kUnisonBipolarRange,
     "how far the LFO moves the cutoff: between the cutoff and the cutoff plus this (down when negative)"},
    {kUnisonGlide, "glide", ColumnRole::kParameter, "0 alternate voices, else glide byte × 510 frames", 0,
     Scaled(UnisonGlideRangeFrames, "frames", 1, kLastSetting, "0 alternates voices"),
     "0: each note takes the column's other voice, so tails overlap; else each note slides from the last over this "
     "time"},
    {kUnisonCentring, "centring", ColumnRole::kParameter, "byte / 255: 0 spreads copies, 1 centres them", 128,
     Scaled(Widened<UnisonLevel>, ""), "the copies' stereo width: 0 hard left and right, 254 all in the centre"},
};
static_assert(IsColumnTable(kUnisonSynthColumns, kUnisonParameterCount));

}  // namespace qel
