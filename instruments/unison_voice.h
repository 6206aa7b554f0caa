// One voice of the unison synth: three oscillators of 1..32 detuned, panned
// copies, an amplitude envelope, a filter envelope and a free-running LFO
// that move the cutoff of a per-channel biquad, and a pitch glide.
#pragma once

#include <cstdint>
#include <limits>

#include "dsp/audio_frame.h"
#include "dsp/pitch_table.h"
#include "dsp/wide_vectors.h"
#include "engine/columns/unison_synth_columns.h"
#include "instruments/biquad.h"
#include "instruments/unison_envelope.h"
#include "instruments/unison_lfo.h"
#include "instruments/unison_shapes.h"

namespace qel {

// Frames a voice renders in one block: each stage of a block runs over it
// before the next starts, so the stages' loops are plain and their values
// sit in small arrays on the stack.
inline constexpr int kUnisonBlockFrames = 64;

// Per-copy pan weights and detune, the same for every frame of a call.
// Copies alternate right and left (centring 0) and the last copy of an odd
// count sits in the centre.
struct CopyLayout {
  int count = 1;
  float pan_left[kUnisonMaxCopies] = {};
  float pan_right[kUnisonMaxCopies] = {};
  double detune[kUnisonMaxCopies] = {};
};

// A value computed again only when the float it is a function of changes.
// NaN marks "none yet": the LFO phase is never NaN, the clamped cutoff never
// is.
struct Remembered {
  float input = std::numeric_limits<float>::quiet_NaN();
  float value = 0.0f;
};

// What a voice keeps from one block of a call to the next.
struct UnisonVoiceCall {
  CopyLayout copies;
  Remembered lfo_seen;
  float cutoff_seen = std::numeric_limits<float>::quiet_NaN();  // the last frame's cutoff
  bool plays_noise = false;
};

// The filter coefficients of each frame of a block, with three frames of
// room for the last group of four.
struct UnisonBlockFilter {
  float c0[kUnisonBlockFrames + 3];
  float c1[kUnisonBlockFrames + 3];
  float c2[kUnisonBlockFrames + 3];
  float c3[kUnisonBlockFrames + 3];
  float c4[kUnisonBlockFrames + 3];
};

// The values of a block that depend only on what voices of one unit often
// hold alike, for the voices that render the same block after one another:
// the LFO's (a function of its phase and rate at the block's start) and the
// filter coefficients (of the block's cutoffs, the filter type and Q). A
// voice that finds its block's key here takes the values instead of
// computing them, which gives the same bits. Each kind keeps the last few
// computed. Empty it before each block.
inline constexpr int kUnisonSharedEntries = 4;
struct UnisonBlockShare {
  struct Lfo {
    double phase = 0.0;
    double rate = 0.0;
    int frames = 0;  // 0: empty
    float value[kUnisonBlockFrames + 3];
  };
  struct Filter {
    int frames = 0;  // 0: empty
    int type = 0;
    float resonance = 0.0f;
    float cutoff[kUnisonBlockFrames];
    UnisonBlockFilter coefficients;
  };
  Lfo lfo[kUnisonSharedEntries];
  Filter filter[kUnisonSharedEntries];
  int next_lfo = 0;
  int next_filter = 0;
  void Empty() {
    for (Lfo& e : lfo) e.frames = 0;
    for (Filter& e : filter) e.frames = 0;
  }
};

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
  // RenderVoice in steps, for an owner that renders its voices block by
  // block: StartCall (false: the voice stays silent this call, and has
  // moved on as RenderVoice would), then RenderBlock for each block of up
  // to kUnisonBlockFrames frames in order, `out` at the block's first frame.
  // `share` (may be null) holds what voices rendered the same block before.
  bool StartCall(int frames, UnisonVoiceCall& call);
  void RenderBlock(UnisonVoiceCall& call, StereoFrame* out, int count, UnisonBlockShare* share);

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
