// What the two table synths' columns share: the pitch offset and oscillator 2
// tune, and the eleven columns from attack to sweep_amount that both end
// their parameters with, described once here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/column_table.h"
#include "engine/columns/synth_scalings.h"

namespace qel {

// The shared run of columns, as offsets from its first (attack).
enum TableSynthRunColumn : int {
  kTableAttack = 0,
  kTableDecay = 1,
  kTableSustain = 2,
  kTableHold = 3,
  kTableRelease = 4,
  kTableFilterMode = 5,
  kTableCutoff = 6,
  kTableResonance = 7,
  kTableSweepTime = 8,
  kTableSweepShape = 9,
  kTableSweepAmount = 10,
  kTableRunCount = 11,
};

inline constexpr std::string_view kSweepShapeMeaning = "curve shape byte × 255";
// ShapeCurve shape of the sweep: 0..64,770.
inline std::uint16_t SweepShape(std::uint8_t byte) { return static_cast<std::uint16_t>(byte * 255); }
inline constexpr ColumnRange kSweepShapeRange = Scaled(Widened<SweepShape>, "");

// The shared run's entries, with their indices starting at `first`.
constexpr std::array<ColumnInfo, kTableRunCount> TableSynthRun(int first) {
  return {{
      {first + kTableAttack, "attack", ColumnRole::kParameter, kEnvelopeMeaning, 1, kEnvelopeRange,
       "the rise to full level after a note starts"},
      {first + kTableDecay, "decay", ColumnRole::kParameter, kEnvelopeMeaning, 20, kEnvelopeRange,
       "the fall from full level to the sustain level"},
      {first + kTableSustain, "sustain", ColumnRole::kParameter, kByteOver256Meaning, 200, kSustainRange,
       "the level held while the note lasts"},
      {first + kTableHold, "hold", ColumnRole::kParameter, kHoldMeaning, 254, kHoldRange,
       "how long the sustain lasts before the release starts by itself"},
      {first + kTableRelease, "release", ColumnRole::kParameter, kEnvelopeMeaning, 20, kEnvelopeRange,
       "the fade after the note ends (0 is undefined)"},
      {first + kTableFilterMode, "filter_mode", ColumnRole::kParameter, kFilterModeMeaning, 0, kFilterModeRange,
       "which part of the sound passes the filter"},
      {first + kTableCutoff, "cutoff", ColumnRole::kParameter, kCutoffMeaning, 254, kCutoffRange,
       "where the filter cuts"},
      {first + kTableResonance, "resonance", ColumnRole::kParameter, kByteOver256Meaning, 0, kByteOver256Range,
       "emphasis at the cutoff: higher rings"},
      {first + kTableSweepTime, "sweep_time", ColumnRole::kParameter, kSweepTimeMeaning, 0, kSweepTimeRange,
       "how long the filter's sweep down after each note lasts"},
      {first + kTableSweepShape, "sweep_shape", ColumnRole::kParameter, kSweepShapeMeaning, 0, kSweepShapeRange,
       "the curve of that sweep"},
      {first + kTableSweepAmount, "sweep_amount", ColumnRole::kParameter, kSweepDepthMeaning, 0, kSweepDepthRange,
       "how far above the cutoff the sweep starts"},
  }};
}

inline constexpr ColumnInfo kPitchOffsetColumn{0,
                                               "pitch_offset",
                                               ColumnRole::kParameter,
                                               kPitchOffsetMeaning,
                                               128,
                                               kPitchOffsetRange,
                                               "the whole instrument up or down, in tenths of a semitone"};
inline constexpr ColumnInfo kOsc2TuneColumn{0,
                                            "osc2_tune",
                                            ColumnRole::kParameter,
                                            kTuneMeaning,
                                            128,
                                            kTuneRange,
                                            "oscillator 2 up or down by up to a semitone, set at each note"};

// A table synth's parameter table: its own `head` columns, then the shared
// run.
template <std::size_t kHead>
constexpr std::array<ColumnInfo, kHead + kTableRunCount> TableSynthParameters(
    const std::array<ColumnInfo, kHead>& head) {
  std::array<ColumnInfo, kHead + kTableRunCount> table{};
  for (std::size_t i = 0; i < kHead; ++i) table[i] = head[i];
  const auto run = TableSynthRun(static_cast<int>(kHead));
  for (std::size_t i = 0; i < run.size(); ++i) table[kHead + i] = run[i];
  return table;
}

// A head entry at `index` with the name, meaning and default of `like`.
constexpr ColumnInfo ColumnAt(int index, ColumnInfo like) {
  like.index = index;
  return like;
}

// Where a table synth keeps each shared parameter among its cells.
struct TableSynthColumns {
  int parameter_count;  // parameter cells before the note cells
  int pitch_offset;
  int osc2_tune;
  int attack;
  int decay;
  int sustain;
  int hold;
  int release;
  int filter_mode;
  int cutoff;
  int resonance;
  int sweep_time;
  int sweep_shape;
  int sweep_amount;
};

// The layout of a table synth whose shared run follows its `head` columns.
constexpr TableSynthColumns TableSynthLayout(int head, int pitch_offset, int osc2_tune) {
  return {head + kTableRunCount,
          pitch_offset,
          osc2_tune,
          head + kTableAttack,
          head + kTableDecay,
          head + kTableSustain,
          head + kTableHold,
          head + kTableRelease,
          head + kTableFilterMode,
          head + kTableCutoff,
          head + kTableResonance,
          head + kTableSweepTime,
          head + kTableSweepShape,
          head + kTableSweepAmount};
}

}  // namespace qel
