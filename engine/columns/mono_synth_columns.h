// The MonoSynth's columns (unit type 3): ten parameters and one note column.
#pragma once

#include "engine/column_table.h"
#include "engine/columns/synth_scalings.h"

namespace qel {

// Parameter cells of the MonoSynth (the voice's parameter bytes) and its note
// cell.
enum MonoSynthColumn : int {
  kMonoOsc1Shape = 0,  // ReadWave shape 0..5; 6..254 silence
  kMonoOsc2Shape = 1,
  kMonoOsc1Level = 2,  // byte / 255
  kMonoOsc2Level = 3,
  kMonoDetune = 4,      // oscillator 2 raised by (byte − 128) / 128 semitone, at note on
  kMonoFilterMode = 5,  // 0 off, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch
  kMonoCutoff = 6,      // byte × 86.47058868408203 Hz
  kMonoResonance = 7,   // byte / 256
  kMonoSweepTime = 8,   // the sweep lasts byte / 256 s
  kMonoSweepDepth = 9,  // byte × 100 Hz added at the start of the sweep
  kMonoParameterCount = 10,
  kMonoNote = 10,  // NoteByte: 0 no event, 255 release
};

inline constexpr int kMonoRowWidth = kMonoParameterCount + 1;

inline constexpr ColumnInfo kMonoSynthColumns[] = {
    {kMonoOsc1Shape, "osc1_shape", ColumnRole::kParameter, kWaveShapeMeaning, 2, kWaveShapeRange},
    {kMonoOsc2Shape, "osc2_shape", ColumnRole::kParameter, kWaveShapeMeaning, 2, kWaveShapeRange},
    {kMonoOsc1Level, "osc1_level", ColumnRole::kParameter, kLevelMeaning, 254, kLevelRange},
    {kMonoOsc2Level, "osc2_level", ColumnRole::kParameter, kLevelMeaning, 0, kLevelRange},
    {kMonoDetune, "detune", ColumnRole::kParameter, "osc 2 raised by (byte − 128) / 128 semitone", 128, kTuneRange},
    {kMonoFilterMode, "filter_mode", ColumnRole::kParameter, kFilterModeMeaning, 0, kFilterModeRange},
    {kMonoCutoff, "cutoff", ColumnRole::kParameter, kCutoffMeaning, 254, kCutoffRange},
    {kMonoResonance, "resonance", ColumnRole::kParameter, kByteOver256Meaning, 0, kByteOver256Range},
    {kMonoSweepTime, "sweep_time", ColumnRole::kParameter, kSweepTimeMeaning, 0, kSweepTimeRange},
    {kMonoSweepDepth, "sweep_depth", ColumnRole::kParameter, kSweepDepthMeaning, 0, kSweepDepthRange},
};
static_assert(IsColumnTable(kMonoSynthColumns, kMonoParameterCount));
static_assert(kMonoNote == kMonoParameterCount);

}  // namespace qel
