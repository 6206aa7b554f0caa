// The WavetableSynth: a polyphonic synth with two voices per note column,
// each mixing two wave-table oscillators through a swept filter and an
// attack, decay, hold and release envelope. Mono output on both channels.
#pragma once

#include <cstdint>

#include "engine/columns/wavetable_synth_columns.h"
#include "instruments/table_synth.h"
#include "instruments/wavetable_voice.h"

namespace qel {

// The row holds the parameters and ten note columns.
inline constexpr int kWavetableRowWidth = kWavetableParameterCount + kWavetableMaxNoteColumns;
static_assert(kWavetableParameterCount <= kTableSynthMaxParameters &&
              kWavetableMaxNoteColumns == kTableSynthMaxNoteColumns);

class WavetableSynth final : public TableSynth<WavetableVoice> {
 public:
  WavetableSynth(int row_count, const std::uint8_t* cells, int note_columns)
      : TableSynth(kWavetableColumns, kWavetableRowWidth, row_count, cells, note_columns) {}
};

}  // namespace qel
