// The WavetableSynth: a polyphonic synth with two voices per note column,
// each mixing two wave-table oscillators through a swept filter and an
// attack, decay, hold and release envelope. Mono output on both channels.
#pragma once

#include <cstdint>

#include "dsp/table_synth.h"
#include "instruments/wavetable_voice.h"

namespace qel {

// Parameter cells; note column c is cell kWavetableNote0 + c.
enum WavetableSynthColumn : int {
  kWavetablePitchOffset = 0,  // (byte − 128) tenths of a semitone, both oscillators
  kWavetableOsc1Shape = 1,    // ReadWave shape 0..5; 6..254 silence
  kWavetableOsc2Shape = 2,
  kWavetableOsc1Level = 3,  // byte / 255
  kWavetableOsc2Level = 4,
  kWavetableOsc2Tune = 5,      // (byte − 128) / 128 semitone, read at note on
  kWavetableAttack = 6,        // byte × 441 frames
  kWavetableDecay = 7,         // byte × 441 frames
  kWavetableSustain = 8,       // byte / 256
  kWavetableHold = 9,          // byte × 4,410 frames
  kWavetableRelease = 10,      // byte × 441 frames
  kWavetableFilterMode = 11,   // 0 off, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch
  kWavetableCutoff = 12,       // byte × 86.47058868408203 Hz
  kWavetableResonance = 13,    // byte / 256
  kWavetableSweepTime = 14,    // sweep lasts byte × 172.265625 frames
  kWavetableSweepShape = 15,   // ShapeCurve shape byte × 255
  kWavetableSweepAmount = 16,  // byte × 100 Hz
  kWavetableParameterCount = 17,
  kWavetableNote0 = 17,
};

inline constexpr int kWavetableRowWidth = 27;

inline constexpr TableSynthColumns kWavetableColumns{
    .parameter_count = kWavetableParameterCount,
    .pitch_offset = kWavetablePitchOffset,
    .osc2_tune = kWavetableOsc2Tune,
    .attack = kWavetableAttack,
    .decay = kWavetableDecay,
    .sustain = kWavetableSustain,
    .hold = kWavetableHold,
    .release = kWavetableRelease,
    .filter_mode = kWavetableFilterMode,
    .cutoff = kWavetableCutoff,
    .resonance = kWavetableResonance,
    .sweep_time = kWavetableSweepTime,
    .sweep_shape = kWavetableSweepShape,
    .sweep_amount = kWavetableSweepAmount,
};

class WavetableSynth final : public TableSynth<WavetableVoice> {
 public:
  WavetableSynth(int row_count, const std::uint8_t* cells, int note_columns)
      : TableSynth(kWavetableColumns, kWavetableRowWidth, row_count, cells, note_columns) {}
};

}  // namespace qel
