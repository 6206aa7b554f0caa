// The BandLimitedSynth: the WavetableSynth's voice pairs, envelope and swept
// filter with two band-limited sawtooth oscillators per voice in place of the
// wave tables, so high notes do not alias. Mono output on both channels.
#pragma once

#include <cstdint>

#include "dsp/table_synth.h"
#include "instruments/band_limited_voice.h"

namespace qel {

// Parameter cells; note column c is cell kBandLimitedNote0 + c.
enum BandLimitedSynthColumn : int {
  kBandLimitedPitchOffset = 0,   // (byte − 128) tenths of a semitone, both oscillators
  kBandLimitedOsc2Tune = 1,      // (byte − 128) / 128 semitone, read at note on
  kBandLimitedAttack = 2,        // byte × 441 frames
  kBandLimitedDecay = 3,         // byte × 441 frames
  kBandLimitedSustain = 4,       // byte / 256
  kBandLimitedHold = 5,          // byte × 4,410 frames
  kBandLimitedRelease = 6,       // byte × 441 frames
  kBandLimitedFilterMode = 7,    // 0 off, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch
  kBandLimitedCutoff = 8,        // byte × 86.47058868408203 Hz
  kBandLimitedResonance = 9,     // byte / 256
  kBandLimitedSweepTime = 10,    // sweep lasts byte × 172.265625 frames
  kBandLimitedSweepShape = 11,   // ShapeCurve shape byte × 255
  kBandLimitedSweepAmount = 12,  // byte × 100 Hz
  kBandLimitedParameterCount = 13,
  kBandLimitedNote0 = 13,
};

inline constexpr int kBandLimitedRowWidth = 23;

inline constexpr TableSynthColumns kBandLimitedColumns{
    .parameter_count = kBandLimitedParameterCount,
    .pitch_offset = kBandLimitedPitchOffset,
    .osc2_tune = kBandLimitedOsc2Tune,
    .attack = kBandLimitedAttack,
    .decay = kBandLimitedDecay,
    .sustain = kBandLimitedSustain,
    .hold = kBandLimitedHold,
    .release = kBandLimitedRelease,
    .filter_mode = kBandLimitedFilterMode,
    .cutoff = kBandLimitedCutoff,
    .resonance = kBandLimitedResonance,
    .sweep_time = kBandLimitedSweepTime,
    .sweep_shape = kBandLimitedSweepShape,
    .sweep_amount = kBandLimitedSweepAmount,
};

class BandLimitedSynth final : public TableSynth<BandLimitedVoice> {
 public:
  BandLimitedSynth(int row_count, const std::uint8_t* cells, int note_columns)
      : TableSynth(kBandLimitedColumns, kBandLimitedRowWidth, row_count, cells, note_columns) {}
};

}  // namespace qel
