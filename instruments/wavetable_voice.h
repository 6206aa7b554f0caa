// One voice of the WavetableSynth: two wave-table oscillators into the shared
// filter path and amplitude envelope.
#pragma once

#include <cstdint>

#include "dsp/audio_frame.h"
#include "dsp/pitch_table.h"
#include "instruments/table_synth.h"

namespace qel {

struct WavetableVoice {
  WavetableVoice(const std::uint8_t* parameters, const PitchTable* pitch_table)
      : owner_parameters(parameters), owner_pitch_table(pitch_table) {}

  // Takes NoteByte `note` (1..254): increments from the pitch table and the
  // oscillator 2 tune, phases back to 0.
  void NoteOn(std::uint8_t note);

  // Adds this voice's mono output to both channels of `frames` frames.
  void Render(StereoFrame* buffer, int frames);

  // Owner: the synth's 17 parameter bytes and its pitch table.
  const std::uint8_t* owner_parameters;
  const PitchTable* owner_pitch_table;
  // Oscillators: increments in cycles per frame (before the pitch factor),
  // set at note on; phases in cycles, 0..1.
  float increment1 = 0.0f;
  float phase1 = 0.0f;
  float increment2 = 0.0f;
  float phase2 = 0.0f;
  // Oscillator levels, byte / 255, recomputed at every render.
  float level1 = 0.0f;
  float level2 = 0.0f;
  TableVoiceState state;
};

}  // namespace qel
