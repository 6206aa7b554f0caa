// The DrumSynth's columns (unit type 1): fourteen parameters, then three
// trigger columns, with the scalings of its cells.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "dsp/audio_frame.h"
#include "engine/column_table.h"
#include "engine/columns/synth_scalings.h"

namespace qel {

// Column indices of a DrumSynth row (14 parameters, then 3 triggers).
enum DrumSynthColumn : int {
  kDrumToneSweepPitch = 0,
  kDrumToneBasePitch = 1,
  kDrumTonePitchTime = 2,
  kDrumTonePitchShape = 3,
  kDrumToneDecayTime = 4,
  kDrumToneDecayShape = 5,
  kDrumMixedPitch = 6,
  kDrumMixedToneShare = 7,
  kDrumMixedPitchTime = 8,
  kDrumMixedPitchShape = 9,
  kDrumMixedDecayTime = 10,
  kDrumMixedDecayShape = 11,
  kDrumNoiseDecayTime = 12,
  kDrumNoiseDecayShape = 13,
  kDrumParameterCount = 14,
  kDrumToneTrigger = 14,  // 0 none pending; 1..254 level byte / 255
  kDrumMixedTrigger = 15,
  kDrumNoiseTrigger = 16,
  kDrumSynthColumns = 17,
};

// Pitch bytes are in steps of 21.5 Hz.
inline constexpr double kDrumPitchStepHz = 21.5;

// Hz of a pitch byte: 0..5,461 Hz.
inline float DrumPitchHz(std::uint8_t byte) { return static_cast<float>(byte * kDrumPitchStepHz); }
inline constexpr ColumnRange kDrumPitchRange = Scaled(Widened<DrumPitchHz>, "Hz");

inline constexpr std::string_view kDrumCurveTimeMeaning = "curve lasts byte / 256 s";
// A time byte p makes a curve run from 0 to 1 in p / 256 s. A byte of 0 is
// the quotient 256 / 0: an infinite step, so the curve ends after its first
// frame. It is written out rather than divided so no sanitizer flags it.
inline float DrumCurveStep(std::uint8_t time_byte) {
  if (time_byte == 0) return std::numeric_limits<float>::infinity();
  return static_cast<float>(256.0 / static_cast<double>(time_byte) / kSampleRateHz);
}
// The curve's length in seconds, for the reference: 0 for byte 0.
inline double DrumCurveSeconds(std::uint8_t time_byte) {
  return 1.0 / (static_cast<double>(DrumCurveStep(time_byte)) * kSampleRateHz);
}
inline constexpr ColumnRange kDrumCurveTimeRange = Scaled(DrumCurveSeconds, "s");

inline constexpr std::string_view kDrumCurveShapeMeaning = "curve shape byte × 256";
inline std::uint16_t DrumCurveShape(std::uint8_t shape_byte) { return static_cast<std::uint16_t>(shape_byte * 256); }
inline constexpr ColumnRange kDrumCurveShapeRange = Scaled(Widened<DrumCurveShape>, "");

// A trigger's level: 1..254 give 0.004..0.996.
inline float DrumTriggerLevel(std::uint8_t trigger) { return static_cast<float>(trigger / 255.0); }
inline constexpr ColumnRange kDrumTriggerRange = Scaled(Widened<DrumTriggerLevel>, "level", 1, 254, "0 starts nothing");

inline constexpr ColumnInfo kDrumSynthParameters[] = {
    {kDrumToneSweepPitch, "tone_sweep_pitch", ColumnRole::kParameter, "S = byte × 21.5 Hz", 20, kDrumPitchRange,
     "how high the kick's pitch starts: beyond twice the base, a higher sweep starts higher (at half the size of 2 × "
     "base − sweep, falling to half the base)"},
    {kDrumToneBasePitch, "tone_base_pitch", ColumnRole::kParameter, "E = byte × 21.5 Hz", 3, kDrumPitchRange,
     "the kick's resting pitch: its tone settles at half this frequency"},
    {kDrumTonePitchTime, "tone_pitch_time", ColumnRole::kParameter, "pitch curve lasts byte / 256 s", 16,
     kDrumCurveTimeRange, "how long the kick's pitch takes to fall"},
    {kDrumTonePitchShape, "tone_pitch_shape", ColumnRole::kParameter, kDrumCurveShapeMeaning, 128, kDrumCurveShapeRange,
     "the curve of that fall, blending two curves (254: steepest at first)"},
    {kDrumToneDecayTime, "tone_decay_time", ColumnRole::kParameter, "amplitude curve lasts byte / 256 s", 64,
     kDrumCurveTimeRange, "how long the kick rings"},
    {kDrumToneDecayShape, "tone_decay_shape", ColumnRole::kParameter, kDrumCurveShapeMeaning, 128, kDrumCurveShapeRange,
     "the curve of the kick's fade (254: steepest at first)"},
    {kDrumMixedPitch, "mixed_pitch", ColumnRole::kParameter, "P = byte × 21.5 Hz", 10, kDrumPitchRange,
     "the snare's tone at the hit: it sounds at half this and falls to nothing"},
    {kDrumMixedToneShare, "mixed_tone_share", ColumnRole::kParameter, "sine share byte / 256", 64, kByteOver256Range,
     "the snare's tone against its noise: 0 all noise, 254 nearly all tone"},
    {kDrumMixedPitchTime, "mixed_pitch_time", ColumnRole::kParameter, "pitch curve lasts byte / 256 s", 16,
     kDrumCurveTimeRange, "how long the snare's pitch takes to fall"},
    {kDrumMixedPitchShape, "mixed_pitch_shape", ColumnRole::kParameter, kDrumCurveShapeMeaning, 128,
     kDrumCurveShapeRange, "the curve of that fall (254: steepest at first)"},
    {kDrumMixedDecayTime, "mixed_decay_time", ColumnRole::kParameter, "amplitude curve lasts byte / 256 s", 32,
     kDrumCurveTimeRange, "how long the snare rings"},
    {kDrumMixedDecayShape, "mixed_decay_shape", ColumnRole::kParameter, kDrumCurveShapeMeaning, 128,
     kDrumCurveShapeRange, "the curve of the snare's fade (254: steepest at first)"},
    {kDrumNoiseDecayTime, "noise_decay_time", ColumnRole::kParameter, "amplitude curve lasts byte / 256 s", 16,
     kDrumCurveTimeRange, "how long the hat's noise rings"},
    {kDrumNoiseDecayShape, "noise_decay_shape", ColumnRole::kParameter, kDrumCurveShapeMeaning, 128,
     kDrumCurveShapeRange, "the curve of the hat's fade (254: steepest at first)"},
};
static_assert(IsColumnTable(kDrumSynthParameters, kDrumParameterCount));

// The triggers, indexed from the first trigger cell.
inline constexpr ColumnInfo kDrumSynthTriggers[] = {
    {kDrumToneTrigger - kDrumParameterCount, "tone", ColumnRole::kTrigger, "tone trigger: level byte / 255", 0,
     kDrumTriggerRange, "hits the kick at this level (0: no hit)"},
    {kDrumMixedTrigger - kDrumParameterCount, "mixed", ColumnRole::kTrigger, "mixed trigger: level byte / 255", 0,
     kDrumTriggerRange, "hits the snare at this level (0: no hit)"},
    {kDrumNoiseTrigger - kDrumParameterCount, "noise", ColumnRole::kTrigger, "noise trigger: level byte / 255", 0,
     kDrumTriggerRange, "hits the hat at this level (0: no hit)"},
};
static_assert(IsColumnTable(kDrumSynthTriggers, kDrumSynthColumns - kDrumParameterCount));

}  // namespace qel
