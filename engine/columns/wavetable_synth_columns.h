// The WavetableSynth's columns (unit type 7): its pitch offset and two
// oscillators, the table synths' shared run, then one note column per voice.
#pragma once

#include <array>

#include "engine/column_table.h"
#include "engine/columns/table_synth_columns.h"

namespace qel {

// Parameter cells; note column c is cell kWavetableNote0 + c.
enum WavetableSynthColumn : int {
  kWavetablePitchOffset = 0,  // (byte − 128) tenths of a semitone, both oscillators
  kWavetableOsc1Shape = 1,    // ReadWave shape 0..5; 6..254 silence
  kWavetableOsc2Shape = 2,
  kWavetableOsc1Level = 3,  // byte / 255
  kWavetableOsc2Level = 4,
  kWavetableOsc2Tune = 5,  // read at note on
  kWavetableRunStart = 6,  // the shared run from attack to sweep_amount
  kWavetableAttack = kWavetableRunStart + kTableAttack,
  kWavetableDecay = kWavetableRunStart + kTableDecay,
  kWavetableSustain = kWavetableRunStart + kTableSustain,
  kWavetableHold = kWavetableRunStart + kTableHold,
  kWavetableRelease = kWavetableRunStart + kTableRelease,
  kWavetableFilterMode = kWavetableRunStart + kTableFilterMode,
  kWavetableCutoff = kWavetableRunStart + kTableCutoff,
  kWavetableResonance = kWavetableRunStart + kTableResonance,
  kWavetableSweepTime = kWavetableRunStart + kTableSweepTime,
  kWavetableSweepShape = kWavetableRunStart + kTableSweepShape,
  kWavetableSweepAmount = kWavetableRunStart + kTableSweepAmount,
  kWavetableParameterCount = kWavetableRunStart + kTableRunCount,
  kWavetableNote0 = kWavetableParameterCount,
};

inline constexpr int kWavetableMaxNoteColumns = 10;

inline constexpr auto kWavetableSynthColumns = TableSynthParameters<kWavetableRunStart>({{
    ColumnAt(kWavetablePitchOffset, kPitchOffsetColumn),
    {kWavetableOsc1Shape, "osc1_shape", ColumnRole::kParameter, kWaveShapeMeaning, 2, kWaveShapeRange},
    {kWavetableOsc2Shape, "osc2_shape", ColumnRole::kParameter, kWaveShapeMeaning, 2, kWaveShapeRange},
    {kWavetableOsc1Level, "osc1_level", ColumnRole::kParameter, kLevelMeaning, 254, kLevelRange},
    {kWavetableOsc2Level, "osc2_level", ColumnRole::kParameter, kLevelMeaning, 0, kLevelRange},
    ColumnAt(kWavetableOsc2Tune, kOsc2TuneColumn),
}});
static_assert(IsColumnTable(kWavetableSynthColumns, kWavetableParameterCount));

inline constexpr TableSynthColumns kWavetableColumns =
    TableSynthLayout(kWavetableRunStart, kWavetablePitchOffset, kWavetableOsc2Tune);

}  // namespace qel
