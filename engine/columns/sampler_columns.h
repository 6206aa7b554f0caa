// The Sampler's columns (unit type 18): no parameters, five cells per note
// column, taken as they stand (255 is note off in the note cell and an
// ordinary value elsewhere).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

enum SamplerCell : int {
  kSamplerNote = 0,    // NoteByte; 0 no event, 255 note off
  kSamplerSlot = 1,    // slot 0..9, at note on; 10 or more is silent
  kSamplerVolume = 2,  // gain byte / 128 (0 reads as 128), at note on
  kSamplerUnused3 = 3,
  kSamplerUnused4 = 4,
  kSamplerCellsPerColumn = 5,
};

inline constexpr int kSamplerMaxColumns = 10;

// Volume bytes are gain × 128.
inline constexpr double kSamplerVolumeToGain = 0.0078125;

inline constexpr std::string_view kSamplerVolumeMeaning = "gain byte / 128, at note on";
// 0.0078 to 1.99; 0 plays at 1.
inline float SamplerGain(std::uint8_t volume) {
  const int volume_byte = volume == 0 ? 128 : volume;
  return static_cast<float>(volume_byte * kSamplerVolumeToGain);
}

inline constexpr ColumnInfo kSamplerVoiceColumns[] = {
    {kSamplerNote, "note", ColumnRole::kNote, "NoteByte; taken as it stands, 255 is note off", 0, kNoteRange},
    {kSamplerSlot, "slot", ColumnRole::kParameter, "sample slot 0..9, at note on", 0,
     PlainByte("slot", 0, 9, "10..255 silent")},
    {kSamplerVolume, "volume", ColumnRole::kVolume, kSamplerVolumeMeaning, 128,
     Scaled(Widened<SamplerGain>, "× gain", 0, 255, "0 reads as 128")},
    {kSamplerUnused3, "unused3", ColumnRole::kParameter, "ignored", 0, kIgnoredRange},
    {kSamplerUnused4, "unused4", ColumnRole::kParameter, "ignored", 0, kIgnoredRange},
};
static_assert(IsColumnTable(kSamplerVoiceColumns, kSamplerCellsPerColumn));

}  // namespace qel
