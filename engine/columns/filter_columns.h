// The Filter's columns (unit type 4) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/column_table.h"
#include "engine/columns/synth_scalings.h"

namespace qel {

enum FilterColumn : int {
  kFilterMode = 0,  // 0 bypass, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch
  kFilterCutoff = 1,
  kFilterResonance = 2,
  kFilterColumnCount = 3,
};

// Hz per cutoff byte: 44,100 / 255, the double nearest it.
inline constexpr double kFilterHzPerCutoffStep = kSampleRateHz / 255;

inline constexpr std::string_view kFilterCutoffMeaning = "byte × 172.94 Hz";
// cutoff_hz = byte × 44,100 / 255: 0 to 43,927 Hz.
inline float FilterCutoffHz(std::uint8_t byte) { return static_cast<float>(byte * kFilterHzPerCutoffStep); }
inline constexpr ColumnRange kFilterCutoffRange = Scaled(Widened<FilterCutoffHz>, "Hz");

inline constexpr ColumnInfo kFilterColumns[] = {
    {kFilterMode, "mode", ColumnRole::kParameter, kFilterModeMeaning, 1, kFilterModeRange,
     "which part of the sound passes"},
    {kFilterCutoff, "cutoff", ColumnRole::kParameter, kFilterCutoffMeaning, 127, kFilterCutoffRange,
     "where the filter cuts"},
    {kFilterResonance, "resonance", ColumnRole::kParameter, kByteOver255Meaning, 0, kByteOver255Range,
     "emphasis at the cutoff: higher rings"},
};
static_assert(IsColumnTable(kFilterColumns, kFilterColumnCount));

}  // namespace qel
