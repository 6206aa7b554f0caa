// The unison voice, its envelope, LFO and biquad.
#include "instruments/unison_voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/exact_math.h"
#include "dsp/random_source.h"
#include "instruments/unison_synth.h"

namespace qel {

// ---- Envelope ----

void EnvStart(UnisonEnvelope& env) {
  env.position = 0;
  env.released = false;
}

void EnvRelease(UnisonEnvelope& env) {
  if (env.released) return;
  env.position = 0;
  env.released = true;
}

void EnvRestartHold(UnisonEnvelope& env) {
  if (env.released) return;
  if (env.position > env.attack + env.decay) env.position = env.attack + env.decay;
}

float EnvNext(UnisonEnvelope& env) {
  if (env.released) {
    if (env.position > env.release) return 0.0f;
    // A release of 0 samples would be 0/0 at its one position: it ends at
    // once instead, with the 0 a longer release reaches at its last sample.
    const float v = env.release == 0
                        ? 0.0f
                        : static_cast<float>((1.0 - static_cast<double>(env.position) / env.release) * env.level);
    ++env.position;
    return v;
  }
  double v;
  if (env.position < env.attack) {
    v = static_cast<double>(env.position) / env.attack;
  } else if (env.position < env.attack + env.decay) {
    v = (1.0 - static_cast<double>(env.position - env.attack) / env.decay) * (1.0 - env.sustain) + env.sustain;
  } else {
    v = env.sustain;
  }
  env.level = static_cast<float>(v);
  ++env.position;
  if (env.position > env.attack + env.decay + env.hold) {
    env.position = 0;
    env.released = true;
  }
  return env.level;
}

bool EnvFinished(const UnisonEnvelope& env) { return env.released && env.position > env.release; }

// ---- LFO ----

void LfoSetRate(UnisonLfo& lfo, std::uint8_t byte) { lfo.rate = ((byte / 255.0) / 44100.0) * 32.0; }

namespace {

// The LFO's value from the sine of its phase, 0..1.
inline float LfoFromSine(float s) { return static_cast<float>((static_cast<double>(s) + 1.0) * 0.5); }

}  // namespace

float LfoNext(UnisonLfo& lfo) {
  const float p = static_cast<float>(lfo.phase);
  lfo.phase = lfo.rate + lfo.phase;
  return LfoFromSine(Sin(static_cast<double>(p)));
}

void LfoSkip(UnisonLfo& lfo, int frames) { lfo.phase = frames * lfo.rate + lfo.phase; }

// ---- Biquad ----

void SetBiquad(Biquad& filter, int type, float cutoff_hz, float q) {
  constexpr float kTwoPi = 6.28318530717958647692f;
  const float w = static_cast<float>(static_cast<double>(cutoff_hz) * kTwoPi / 44100.0);
  const SinCosPair sc = SinCos(static_cast<double>(w));
  const float sn = sc.sin;
  const float cs = sc.cos;
  const float alpha = static_cast<float>(sn / (2.0 * q));
  const double s = sn;
  const double c = cs;
  const double al = alpha;
  float b0 = 0.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  switch (type) {
    case kBiquadLowPass:
      b0 = static_cast<float>((1.0 - c) / 2.0);
      b1 = static_cast<float>(1.0 - c);
      b2 = static_cast<float>((1.0 - c) / 2.0);
      break;
    case kBiquadHighPass:
      b0 = static_cast<float>((1.0 + c) / 2.0);
      b1 = static_cast<float>(-(1.0 + c));
      b2 = static_cast<float>((1.0 + c) / 2.0);
      break;
    case kBiquadBandPassSkirt:
      b0 = static_cast<float>(s / 2.0);
      b1 = 0.0f;
      b2 = static_cast<float>(-s / 2.0);
      break;
    case kBiquadBandPassPeak:
      b0 = alpha;
      b1 = 0.0f;
      b2 = -alpha;
      break;
    case kBiquadNotch:
      b0 = 1.0f;
      b1 = static_cast<float>(-2.0 * c);
      b2 = 1.0f;
      break;
    case kBiquadAllPass:
      b0 = static_cast<float>(1.0 - al);
      b1 = static_cast<float>(-2.0 * c);
      b2 = static_cast<float>(1.0 + al);
      break;
    default:
      break;
  }
  const float a0 = static_cast<float>(1.0 + al);
  const float a1 = static_cast<float>(-2.0 * c);
  const float a2 = static_cast<float>(1.0 - al);
  filter.c0 = static_cast<float>(static_cast<double>(b0) / a0);
  filter.c1 = static_cast<float>(static_cast<double>(b1) / a0);
  filter.c2 = static_cast<float>(static_cast<double>(b2) / a0);
  filter.c3 = static_cast<float>(static_cast<double>(a1) / a0);
  filter.c4 = static_cast<float>(static_cast<double>(a2) / a0);
}

float ProcessBiquad(Biquad& filter, float x) {
  const double acc = (static_cast<double>(filter.c1) * filter.x1 + static_cast<double>(filter.c0) * x) +
                     static_cast<double>(filter.c2) * filter.x2 - static_cast<double>(filter.c3) * filter.y1 -
                     static_cast<double>(filter.c4) * filter.y2;
  const float y = static_cast<float>(acc);
  filter.x2 = filter.x1;
  filter.x1 = x;
  filter.y2 = filter.y1;
  filter.y1 = y;
  return y;
}

// ---- Shapes ----

float UnisonShapeValue(int shape, double phase_periods) {
  switch (shape) {
    case kUnisonSine:
      // 3.14f, not pi: the sine's period is pi / 3.14f = 1.000507 periods.
      return Sin(2.0 * (phase_periods * static_cast<double>(3.14f)));
    case kUnisonSaw: {
      // Saw, square and triangle read the phase as a float, so their time
      // resolution coarsens as the unwrapped phase grows.
      const float m = static_cast<float>(std::fmod(static_cast<double>(static_cast<float>(phase_periods)), 1.0));
      return static_cast<float>(static_cast<double>(m) - 0.5);
    }
    case kUnisonSquare: {
      const float m = static_cast<float>(std::fmod(static_cast<double>(static_cast<float>(phase_periods)), 1.0));
      return m < 0.5f ? 1.0f : -1.0f;
    }
    case kUnisonNoise:
      return static_cast<float>(NextRandom() / 16383.5 - 1.0);
    case kUnisonTriangle: {
      // Period 2, rising from −1 at 0 to +1 at 1.
      const float m = static_cast<float>(std::fmod(static_cast<double>(static_cast<float>(phase_periods)), 2.0));
      const double t = m > 1.0f ? 2.0 - m : static_cast<double>(m);
      return static_cast<float>((t - 0.5) * 2.0);
    }
    default:
      return 0.0f;
  }
}

// ---- Voice ----

UnisonVoice::UnisonVoice(const std::uint8_t* parameters, const PitchTable* pitch_table)
    : parameters(parameters), pitch_table(pitch_table) {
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
  // A count of 0 would divide by 0 and more than 32 would need more phases:
  // 0 plays as 1 copy, above 32 as 32.
  unison_count = std::clamp<int>(p[kUnisonCount], 1, kUnisonMaxCopies);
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
    target[o] = static_cast<float>((*pitch_table)[static_cast<std::size_t>(k)] * 0.5 / 44100.0);
  }
  if (glide != 0 && !EnvFinished(amplitude)) {
    glide_steps_left = glide * kUnisonGlideFramesPerStep;
    idle = false;
    const float g = static_cast<float>(glide * kUnisonGlideFramesPerStep);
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

namespace {

// std::fmod(x, 1.0) and std::fmod(x, 2.0) of a float phase without the
// library call. A float widened to double has at most 24 significant bits, so
// its truncation through a 64-bit integer and the differences below are
// exact: the results equal fmod's bit for bit, but for the sign of a zero
// result, which no shape tells apart. Beyond ±2^62 (or for a NaN) fmod
// itself is used, keeping the integer conversion in range.
inline double Remainder1(float x) {
  const double d = x;
  if (!(std::fabs(d) < 4.0e18)) return std::fmod(d, 1.0);
  return d - static_cast<double>(static_cast<std::int64_t>(d));
}

inline double Remainder2(float x) {
  const double d = x;
  if (!(std::fabs(d) < 4.0e18)) return std::fmod(d, 2.0);
  return d - 2.0 * static_cast<double>(static_cast<std::int64_t>(d * 0.5));
}

// UnisonShapeValue with the remainders above; same values, same draws.
inline float ShapeInLoop(int shape, double phase_periods) {
  switch (shape) {
    case kUnisonSine:
      return Sin(2.0 * (phase_periods * static_cast<double>(3.14f)));
    case kUnisonSaw:
      return static_cast<float>(static_cast<double>(static_cast<float>(Remainder1(static_cast<float>(phase_periods)))) -
                                0.5);
    case kUnisonSquare:
      return static_cast<float>(Remainder1(static_cast<float>(phase_periods))) < 0.5f ? 1.0f : -1.0f;
    case kUnisonNoise:
      return static_cast<float>(NextRandom() / 16383.5 - 1.0);
    case kUnisonTriangle: {
      const float m = static_cast<float>(Remainder2(static_cast<float>(phase_periods)));
      const double t = m > 1.0f ? 2.0 - m : static_cast<double>(m);
      return static_cast<float>((t - 0.5) * 2.0);
    }
    default:
      return 0.0f;
  }
}

}  // namespace

bool UnisonVoice::RenderVoice(StereoFrame* buffer, int frames, float scale) {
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
      const float s1 = static_cast<float>(static_cast<double>(ShapeInLoop(shape1, phases1[j])) * volume1);
      const float s2 = static_cast<float>(static_cast<double>(ShapeInLoop(shape2, phases2[j])) * volume2);
      const float s3 = static_cast<float>(static_cast<double>(ShapeInLoop(shape3, phases3[j])) * volume3);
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
        right_filter.c0 = left_filter.c0;
        right_filter.c1 = left_filter.c1;
        right_filter.c2 = left_filter.c2;
        right_filter.c3 = left_filter.c3;
        right_filter.c4 = left_filter.c4;
      }
      y_left = ProcessBiquad(left_filter, x_left);
      y_right = ProcessBiquad(right_filter, x_right);
    }
    buffer[i].left = static_cast<float>(static_cast<double>(y_left) * scale + buffer[i].left);
    buffer[i].right = static_cast<float>(static_cast<double>(y_right) * scale + buffer[i].right);
    if (glide_steps_left > 0) {
      --glide_steps_left;
      for (int o = 0; o < 3; ++o) increment[o] = static_cast<float>(increment[o] + glide_delta[o]);
    }
  }
  return true;
}

}  // namespace qel
