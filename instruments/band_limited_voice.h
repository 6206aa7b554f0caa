// One voice of the BandLimitedSynth: two band-limited sawtooth oscillators
// into the shared filter path and amplitude envelope.
#pragma once

#include <cstdint>

#include "dsp/audio_frame.h"
#include "dsp/pitch_table.h"
#include "instruments/band_limited_oscillator.h"
#include "instruments/table_synth.h"

namespace qel {

struct BandLimitedVoice {
  BandLimitedVoice(const std::uint8_t* parameters, const PitchTable* pitch_table)
      : owner_parameters(parameters), owner_pitch_table(pitch_table) {}

  // Takes NoteByte `note` (1..254). The oscillators keep their phases and
  // latched periods: the new pitch reaches each at its next period start.
  void NoteOn(std::uint8_t note);

  // Adds this voice's mono output to both channels of `frames` frames.
  void Render(StereoFrame* buffer, int frames);

  // Owner: the synth's 13 parameter bytes and its pitch table.
  const std::uint8_t* owner_parameters;
  const PitchTable* owner_pitch_table;
  // Requested increments in cycles per frame before the pitch factor, set at
  // note on.
  float increment1 = 0.0f;
  float increment2 = 0.0f;
  TableVoiceState state;
  // Created with the voice and never reset: they stand still while the voice
  // is silent and carry their state from note to note.
  BandLimitedOscillator oscillator1;
  BandLimitedOscillator oscillator2;
};

}  // namespace qel
