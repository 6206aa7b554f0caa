// One voice of the unison synth: three oscillators of 1..32 detuned, panned
// copies, an amplitude envelope, a filter envelope and a free-running LFO
// that move the cutoff of a per-channel biquad, and a pitch glide.
#pragma once

#include <cstdint>

#include "dsp/pitch_table.h"
#include "engine/unit.h"

namespace qel {

// Most copies per oscillator (phases are kept for this many).
inline constexpr int kUnisonMaxCopies = 32;

// Attack, decay, sustain-hold and release over sample counts. The release
// starts by itself after the hold, without a note-off.
struct UnisonEnvelope {
  int attack = 0;             // samples
  int decay = 0;              // samples
  int hold = 0;               // samples the sustain lasts beyond its first
  int release = 0;            // samples
  float sustain = 0.0f;       // 0..1
  float level = 0.0f;         // last value produced before the release
  int position = 2147483647;  // sample counter within the stage group
  bool released = true;       // a new envelope counts as finished
};

// position = 0, released = false.
void EnvStart(UnisonEnvelope& env);
// From wherever the envelope is, a release from its last level; a released
// envelope is left alone.
void EnvRelease(UnisonEnvelope& env);
// Back to the first sample of the sustain, if the envelope is past its decay
// and not released.
void EnvRestartHold(UnisonEnvelope& env);
// The next value, 0..1.
float EnvNext(UnisonEnvelope& env);
// Released and past the end of the release.
bool EnvFinished(const UnisonEnvelope& env);

// Sine LFO in 0..1. Its phase is never reset or wrapped.
struct UnisonLfo {
  double phase = 0.0;  // radians
  double rate = 0.0;   // radians per sample
};

// rate = ((byte / 255) / 44,100) × 32: 0..5.093 Hz.
void LfoSetRate(UnisonLfo& lfo, std::uint8_t byte);
// The value at the current phase, then one step.
float LfoNext(UnisonLfo& lfo);
// `frames` steps at once.
void LfoSkip(UnisonLfo& lfo, int frames);

// Direct form I biquad: coefficients normalised by a0, two inputs and two
// outputs of history.
struct Biquad {
  float c0 = 0.0f;  // b0 / a0
  float c1 = 0.0f;  // b1 / a0
  float c2 = 0.0f;  // b2 / a0
  float c3 = 0.0f;  // a1 / a0
  float c4 = 0.0f;  // a2 / a0
  float y1 = 0.0f;
  float y2 = 0.0f;
  float x1 = 0.0f;
  float x2 = 0.0f;
};

// Biquad types 1..6 of the filter-type column; 0 is no filter.
enum BiquadType : int {
  kBiquadNone = 0,
  kBiquadLowPass = 1,
  kBiquadHighPass = 2,
  kBiquadBandPassSkirt = 3,  // peak gain equals Q
  kBiquadBandPassPeak = 4,   // 0 dB peak
  kBiquadNotch = 5,
  kBiquadAllPass = 6,
};

// Coefficients for `type` (1..6) at cutoff_hz (10..22,000) and q (> 0); the
// history is not touched.
void SetBiquad(Biquad& filter, int type, float cutoff_hz, float q);
// One sample through the filter.
float ProcessBiquad(Biquad& filter, float x);

// Oscillator shapes of the shape columns.
enum UnisonShape : int {
  kUnisonSilence = 0,
  kUnisonSine = 1,
  kUnisonSaw = 2,
  kUnisonSquare = 3,
  kUnisonNoise = 4,
  kUnisonTriangle = 5,
};

// The value of `shape` at phase_periods; the noise draws the random source
// once per call and ignores the phase. Shapes outside 0..5 are silence.
float UnisonShapeValue(int shape, double phase_periods);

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
  bool RenderVoice(StereoFrame* buffer, int frames, float scale);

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

  // Per-channel filters, cleared by every note.
  Biquad left_filter;
  Biquad right_filter;
};

}  // namespace qel
