// The Folder's columns (unit type 15) and the scalings of its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

enum FolderColumn : int {
  kFolderDrive = 0,
  kFolderFoldLevel = 1,   // L = byte / 255
  kFolderFoldAmount = 2,  // f = byte / 255, applied twice to the folded part
  kFolderColumnCount = 3,
};

// 2.55 as a float (2.5499999523162842): the drive divisor.
inline constexpr float kFolderDriveDivisor = 2.55f;

inline constexpr std::string_view kFolderDriveMeaning = "gain = byte / 2.55 + 1";
// 1.0 at 0, 100.61 at 254.
inline float FolderGain(std::uint8_t byte) {
  return static_cast<float>(byte / static_cast<double>(kFolderDriveDivisor) + 1.0);
}

inline constexpr ColumnInfo kFolderColumns[] = {
    {kFolderDrive, "drive", ColumnRole::kParameter, kFolderDriveMeaning, 0, Scaled(Widened<FolderGain>, "× gain"),
     "how hard the input is pushed into the fold: ×1 clean, more folds more often"},
    {kFolderFoldLevel, "fold_level", ColumnRole::kParameter, kByteOver255Meaning, 254, kByteOver255LevelRange,
     "the level at which the wave folds back (0 is undefined)"},
    {kFolderFoldAmount, "fold_amount", ColumnRole::kParameter, kByteOver255Meaning, 0, kByteOver255Range,
     "how much of the folded sound is heard"},
};
static_assert(IsColumnTable(kFolderColumns, kFolderColumnCount));

}  // namespace qel
