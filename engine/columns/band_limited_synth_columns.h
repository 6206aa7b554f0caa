// The BandLimitedSynth's columns (unit type 17): its pitch offset and
// oscillator 2 tune, the table synths' shared run, then one note column per
// voice.
#pragma once

#include <array>

#include "engine/column_table.h"
#include "engine/columns/table_synth_columns.h"

namespace qel {

// Parameter cells; note column c is cell kBandLimitedNote0 + c.
enum BandLimitedSynthColumn : int {
  kBandLimitedPitchOffset = 0,  // (byte − 128) tenths of a semitone, both oscillators
  kBandLimitedOsc2Tune = 1,     // read at note on
  kBandLimitedRunStart = 2,     // the shared run from attack to sweep_amount
  kBandLimitedAttack = kBandLimitedRunStart + kTableAttack,
  kBandLimitedDecay = kBandLimitedRunStart + kTableDecay,
  kBandLimitedSustain = kBandLimitedRunStart + kTableSustain,
  kBandLimitedHold = kBandLimitedRunStart + kTableHold,
  kBandLimitedRelease = kBandLimitedRunStart + kTableRelease,
  kBandLimitedFilterMode = kBandLimitedRunStart + kTableFilterMode,
  kBandLimitedCutoff = kBandLimitedRunStart + kTableCutoff,
  kBandLimitedResonance = kBandLimitedRunStart + kTableResonance,
  kBandLimitedSweepTime = kBandLimitedRunStart + kTableSweepTime,
  kBandLimitedSweepShape = kBandLimitedRunStart + kTableSweepShape,
  kBandLimitedSweepAmount = kBandLimitedRunStart + kTableSweepAmount,
  kBandLimitedParameterCount = kBandLimitedRunStart + kTableRunCount,
  kBandLimitedNote0 = kBandLimitedParameterCount,
};

inline constexpr int kBandLimitedMaxNoteColumns = 10;

inline constexpr auto kBandLimitedSynthColumns = TableSynthParameters<kBandLimitedRunStart>({{
    ColumnAt(kBandLimitedPitchOffset, kPitchOffsetColumn),
    ColumnAt(kBandLimitedOsc2Tune, kOsc2TuneColumn),
}});
static_assert(IsColumnTable(kBandLimitedSynthColumns, kBandLimitedParameterCount));

inline constexpr TableSynthColumns kBandLimitedColumns =
    TableSynthLayout(kBandLimitedRunStart, kBandLimitedPitchOffset, kBandLimitedOsc2Tune);

}  // namespace qel
