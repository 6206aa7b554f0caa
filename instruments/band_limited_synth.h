// The BandLimitedSynth: the WavetableSynth's voice pairs, envelope and swept
// filter with two band-limited sawtooth oscillators per voice in place of the
// wave tables, so high notes do not alias. Mono output on both channels.
#pragma once

#include <cstdint>

#include "engine/columns/band_limited_synth_columns.h"
#include "instruments/band_limited_voice.h"
#include "instruments/table_synth.h"

namespace qel {

// The row holds the parameters and ten note columns.
inline constexpr int kBandLimitedRowWidth = kBandLimitedParameterCount + kBandLimitedMaxNoteColumns;
static_assert(kBandLimitedParameterCount <= kTableSynthMaxParameters &&
              kBandLimitedMaxNoteColumns == kTableSynthMaxNoteColumns);

class BandLimitedSynth final : public TableSynth<BandLimitedVoice> {
 public:
  BandLimitedSynth(int row_count, const std::uint8_t* cells, int note_columns)
      : TableSynth(kBandLimitedColumns, kBandLimitedRowWidth, row_count, cells, note_columns) {}
};

}  // namespace qel
