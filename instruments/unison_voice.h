// One voice of the unison synth: three oscillators of 1..32 detuned, panned
// copies, an amplitude envelope, a filter envelope and a free-running LFO
// that move the cutoff of a per-channel biquad, and a pitch glide.
#pragma once

#include <cstdint>

#include "dsp/audio_frame.h"
#include "dsp/pitch_table.h"
#include "dsp/wide_vectors.h"
#include "engine/columns/unison_synth_columns.h"
#include "instruments/biquad.h"
#include "instruments/unison_envelope.h"
#include "instruments/unison_lfo.h"
#include "instruments/unison_shapes.h"

namespace qel {

// A voice reads its owner's 29 parameter bytes and pitch table; both must
// outlive it. All fields are public state in their documented order so the
// owner and tests can read them.
struct UnisonVoice {
  UnisonVoice(const std::uint8_t* unit_parameters, const PitchTable* pitches);

  // Copies the owner's parameter bytes into the fields below.
  void ApplyUnitParameters();
  // 255 releases both envelopes; any other NoteByte starts or glides to it.
  void VoiceNoteEvent(std::uint8_t note);
  // Adds `frames` frames into `buffer`; true when it produced sound.
  bool RenderVoice(StereoFrame* buffer, int frames);

  // Owner.
  const std::uint8_t* parameters;
  const PitchTable* pitch_table;

  // Envelopes and LFO.
  UnisonEnvelope amplitude;
  UnisonEnvelope filter_envelope;
  UnisonLfo lfo;

  // Oscillators.
  float centring = 0.0f;  // 0 hard left/right copies .. 1 all centred
  int unison_count = 1;   // copies per oscillator, 1..32
  int shape[3] = {0, 0, 0};
  int filter_type = 0;           // 0..6
  int transpose[3] = {0, 0, 0};  // semitones
  double phase_periods[3][kUnisonMaxCopies] = {};
  float volume[3] = {0.0f, 0.0f, 0.0f};

  // Filter.
  float base_cutoff_hz = 0.0f;
  float filter_amount_hz = 0.0f;  // at full filter envelope
  float resonance = 0.0f;         // Q
  double detune_spread = 0.0;     // periods per sample, for the last copy

  // Pitch and glide.
  float increment[3] = {0.0f, 0.0f, 0.0f};  // periods per sample before detune
  double glide_delta[3] = {0.0, 0.0, 0.0};  // increment change per sample
  float lfo_amount_hz = 0.0f;               // at full LFO
  bool idle = true;
  int glide = 0;  // 0 no glide, else glide × 510 samples
  int glide_steps_left = 0;

  // The copies' four-lane form in 256-bit vectors where the processor has
  // them; the same bits either way (tests render both).
  bool wide_vectors = WideVectorsAvailable();

  // Per-channel filters, cleared by every note.
  Biquad left_filter;
  Biquad right_filter;
};

}  // namespace qel
