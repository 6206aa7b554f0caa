// The Clipper's columns (unit type 2) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

// Each value is both a row cell and an entry position in kClipperColumns, so a new column needs
// its table entry at the same place and a higher count.
enum ClipperColumn : int {
  kClipperDrive = 0,
  kClipperLevel = 1,
  kClipperColumnCount = 2,
};

// Plain text that no check ties to ClipperGain, so change both together; byte 51 gives 51 / 25.5 +
// 1 = 3.
inline constexpr std::string_view kClipperDriveMeaning = "gain = byte / 25.5 + 1";
// 1.0 at 0, 10.96 at 254.
inline float ClipperGain(std::uint8_t byte) { return static_cast<float>(byte / 25.5 + 1.0); }

// The level default 254 is the highest setting, about 0.996, since 255 means leave unchanged.
inline constexpr ColumnInfo kClipperColumns[] = {
    {kClipperDrive, "drive", ColumnRole::kParameter, kClipperDriveMeaning, 0, Scaled(Widened<ClipperGain>, "× gain"),
     "how hard the input is pushed into the clip: ×1 clean, more is louder and harsher"},
    {kClipperLevel, "level", ColumnRole::kParameter, "clip level byte / 255", 254, kByteOver255LevelRange,
     "the ceiling the pushed sound is cut at"},
};
static_assert(IsColumnTable(kClipperColumns, kClipperColumnCount));

}  // namespace qel
