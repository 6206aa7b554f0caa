// The unison voice: parameters, note events and the per-frame loop.
#include "instruments/unison_voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/exact_math.h"
#include "dsp/random_source.h"
#include "engine/columns/unison_synth_columns.h"
#include "engine/unit.h"

namespace qel {

UnisonVoice::UnisonVoice(const std::uint8_t* unit_parameters, const PitchTable* pitches)
    : parameters(unit_parameters), pitch_table(pitches) {
  // The start phases are drawn interleaved, copy by copy, so the order in
  // which voices are built fixes every voice's phases.
  for (int j = 0; j < kUnisonMaxCopies; ++j) {
    for (int o = 0; o < 3; ++o) phase_periods[o][j] = RandomUnit();
  }
}

void UnisonVoice::ApplyUnitParameters() {
  const std::uint8_t* p = parameters;
  amplitude.attack = UnisonEnvelopeFrames(p[kUnisonAmpAttack]);
  amplitude.decay = UnisonEnvelopeFrames(p[kUnisonAmpDecay]);
  amplitude.sustain = UnisonLevel(p[kUnisonAmpSustain]);
  amplitude.hold = UnisonHoldFrames(p[kUnisonAmpHold]);
  amplitude.release = UnisonEnvelopeFrames(p[kUnisonAmpRelease]);
  filter_envelope.attack = UnisonEnvelopeFrames(p[kUnisonFilterAttack]);
  filter_envelope.decay = UnisonEnvelopeFrames(p[kUnisonFilterDecay]);
  filter_envelope.sustain = UnisonLevel(p[kUnisonFilterSustain]);
  filter_envelope.hold = UnisonHoldFrames(p[kUnisonFilterHold]);
  filter_envelope.release = UnisonEnvelopeFrames(p[kUnisonFilterRelease]);
  LfoSetRate(lfo, p[kUnisonLfoRate]);
  centring = UnisonLevel(p[kUnisonCentring]);
  unison_count = UnisonCopies(p[kUnisonCount]);
  // Shape bytes above 5 have no shape: they are silence.
  const int shape_columns[3] = {kUnisonOsc1Shape, kUnisonOsc2Shape, kUnisonOsc3Shape};
  const int volume_columns[3] = {kUnisonOsc1Volume, kUnisonOsc2Volume, kUnisonOsc3Volume};
  const int transpose_columns[3] = {kUnisonOsc1Transpose, kUnisonOsc2Transpose, kUnisonOsc3Transpose};
  for (int o = 0; o < 3; ++o) {
    const int s = p[shape_columns[o]];
    shape[o] = s <= kUnisonTriangle ? s : kUnisonSilence;
  }
  // Filter types above 6 have no filter: the signal passes unchanged.
  filter_type =
      p[kUnisonFilterType] <= kBiquadAllPass ? static_cast<int>(p[kUnisonFilterType]) : static_cast<int>(kBiquadNone);
  for (int o = 0; o < 3; ++o) transpose[o] = UnisonTranspose(p[transpose_columns[o]]);
  for (int o = 0; o < 3; ++o) volume[o] = UnisonLevel(p[volume_columns[o]]);
  base_cutoff_hz = UnisonCutoffHz(p[kUnisonCutoff]);
  filter_amount_hz = UnisonBipolarHz(p[kUnisonFilterAmount]);
  resonance = UnisonResonance(p[kUnisonResonance]);
  detune_spread = UnisonDetuneSpread(p[kUnisonDetune]);
  lfo_amount_hz = UnisonBipolarHz(p[kUnisonLfoAmount]);
  glide = p[kUnisonGlide];
}

void UnisonVoice::VoiceNoteEvent(std::uint8_t note) {
  if (note == kNoteOff) {
    EnvRelease(amplitude);
    EnvRelease(filter_envelope);
    return;
  }
  left_filter = Biquad{};
  right_filter = Biquad{};
  const int s = 12 * (note >> 4) + (note & 15);
  float target[3];
  for (int o = 0; o < 3; ++o) {
    const int m = s + transpose[o];
    // Division and remainder truncate toward zero. Sums outside 0..191 would
    // index outside the table: the index is clamped to 0..254, the nearest
    // entry.
    const int k = std::clamp(16 * (m / 12) + (m % 12), 0, 254);
    target[o] = NoteIncrement((*pitch_table)[static_cast<std::size_t>(k)]);
  }
  if (glide != 0 && !EnvFinished(amplitude)) {
    glide_steps_left = UnisonGlideFrames(glide);
    idle = false;
    const float g = static_cast<float>(UnisonGlideFrames(glide));
    for (int o = 0; o < 3; ++o) {
      glide_delta[o] = (static_cast<double>(target[o]) - increment[o]) / g;
    }
    EnvRestartHold(amplitude);
    EnvRestartHold(filter_envelope);
    return;
  }
  for (int o = 0; o < 3; ++o) increment[o] = target[o];
  glide_steps_left = 0;
  idle = false;
  for (int o = 0; o < 3; ++o) glide_delta[o] = 0.0;
  EnvStart(amplitude);
  EnvStart(filter_envelope);
}

bool UnisonVoice::RenderVoice(StereoFrame* buffer, int frames) {
  if (idle) {
    LfoSkip(lfo, frames);
    return false;
  }
  // Tested once per call: the rest of the row in which the envelope ends is
  // still rendered, at level 0 with the filters ringing out.
  if (EnvFinished(amplitude)) {
    LfoSkip(lfo, frames);
    idle = true;
    return false;
  }
  // Per-copy pan weights and detune, the same for every frame of the call.
  // Copies alternate right and left (centring 0) and the last copy of an odd
  // count sits in the centre.
  const int n = unison_count;
  float pan_left[kUnisonMaxCopies];
  float pan_right[kUnisonMaxCopies];
  double detune[kUnisonMaxCopies];
  {
    float a = static_cast<float>(centring * 0.5);
    float b = static_cast<float>(1.0 - a);
    for (int j = 0; j < n; ++j) {
      if ((n & 1) != 0 && j == n - 1) {
        a = 0.5f;
        b = 0.5f;
      }
      pan_left[j] = a;
      pan_right[j] = b;
      detune[j] = (j * detune_spread) / n;
      a = static_cast<float>(1.0 - a);
      b = static_cast<float>(1.0 - b);
    }
  }
  const float n_float = static_cast<float>(n);
  const int shape1 = shape[0];
  const int shape2 = shape[1];
  const int shape3 = shape[2];
  const double volume1 = volume[0];
  const double volume2 = volume[1];
  const double volume3 = volume[2];
  double* const phases1 = phase_periods[0];
  double* const phases2 = phase_periods[1];
  double* const phases3 = phase_periods[2];
  // The LFO value and the filter coefficients are functions of one float
  // each (the phase rounded to float; the cutoff, with type and Q fixed for
  // the call), so they are computed again only when that float changes: at
  // LFO rate 0, or at a constant cutoff, not at all after the first frame.
  // NaN marks "none yet"; the phase is never NaN and the clamped cutoff
  // never is.
  float lfo_phase_seen = std::numeric_limits<float>::quiet_NaN();
  float lfo_value = 0.0f;
  float cutoff_seen = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < frames; ++i) {
    const float lfo_phase = static_cast<float>(lfo.phase);
    lfo.phase = lfo.rate + lfo.phase;
    if (!(lfo_phase == lfo_phase_seen)) {
      lfo_phase_seen = lfo_phase;
      lfo_value = LfoFromSine(Sin(static_cast<double>(lfo_phase)));
    }
    const float l = lfo_value;
    const float e1 = EnvNext(amplitude);
    const float e2 = EnvNext(filter_envelope);
    const double increment1 = increment[0];
    const double increment2 = increment[1];
    const double increment3 = increment[2];
    float sum_left = 0.0f;
    float sum_right = 0.0f;
    for (int j = 0; j < n; ++j) {
      const float s1 = static_cast<float>(static_cast<double>(UnisonShapeValue(shape1, phases1[j])) * volume1);
      const float s2 = static_cast<float>(static_cast<double>(UnisonShapeValue(shape2, phases2[j])) * volume2);
      const float s3 = static_cast<float>(static_cast<double>(UnisonShapeValue(shape3, phases3[j])) * volume3);
      const float mix = static_cast<float>(((static_cast<double>(s2) + s1) + s3) / 3.0);
      sum_left = static_cast<float>(sum_left + static_cast<double>(mix) * pan_left[j]);
      sum_right = static_cast<float>(sum_right + static_cast<double>(mix) * pan_right[j]);
      const double d = detune[j];
      phases1[j] = (increment1 + d) + phases1[j];
      phases2[j] = (increment2 + d) + phases2[j];
      phases3[j] = (increment3 + d) + phases3[j];
    }
    sum_left = static_cast<float>(static_cast<double>(sum_left) / n_float);
    sum_right = static_cast<float>(static_cast<double>(sum_right) / n_float);
    float cutoff_hz = static_cast<float>((static_cast<double>(filter_amount_hz) * e2 + base_cutoff_hz) +
                                         static_cast<double>(lfo_amount_hz) * l);
    // Written so that a NaN also lands on 22,000.
    if (!(cutoff_hz < 22000.0f)) cutoff_hz = 22000.0f;
    if (!(cutoff_hz > 10.0f)) cutoff_hz = 10.0f;
    const float x_left = static_cast<float>(static_cast<double>(sum_left) * e1);
    const float x_right = static_cast<float>(static_cast<double>(sum_right) * e1);
    float y_left = x_left;
    float y_right = x_right;
    if (filter_type != kBiquadNone) {
      // Both channels set the same coefficients from the same cutoff and Q:
      // computed once and copied, which gives the right filter exactly what
      // its own SetBiquad would.
      if (!(cutoff_hz == cutoff_seen)) {
        cutoff_seen = cutoff_hz;
        SetBiquad(left_filter, filter_type, cutoff_hz, resonance);
        right_filter.SetCoefficients(left_filter);
      }
      y_left = ProcessBiquad(left_filter, x_left);
      y_right = ProcessBiquad(right_filter, x_right);
    }
    buffer[i].left = static_cast<float>(static_cast<double>(y_left) + buffer[i].left);
    buffer[i].right = static_cast<float>(static_cast<double>(y_right) + buffer[i].right);
    if (glide_steps_left > 0) {
      --glide_steps_left;
      for (int o = 0; o < 3; ++o) increment[o] = static_cast<float>(increment[o] + glide_delta[o]);
    }
  }
  return true;
}

}  // namespace qel
