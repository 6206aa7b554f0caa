// The unison voice: parameters, note events and the per-frame loop.
#include "instruments/unison_voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/exact_math.h"
#include "dsp/float_lanes.h"
#include "dsp/random_source.h"
#include "dsp/wide_vectors.h"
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

namespace {

constexpr int kBlockFrames = kUnisonBlockFrames;

CopyLayout LayOutCopies(const UnisonVoice& v) {
  CopyLayout copies;
  const int n = v.unison_count;
  copies.count = n;
  float a = static_cast<float>(v.centring * 0.5);
  float b = static_cast<float>(1.0 - a);
  for (int j = 0; j < n; ++j) {
    if ((n & 1) != 0 && j == n - 1) {
      a = 0.5f;
      b = 0.5f;
    }
    copies.pan_left[j] = a;
    copies.pan_right[j] = b;
    copies.detune[j] = (j * v.detune_spread) / n;
    a = static_cast<float>(1.0 - a);
    b = static_cast<float>(1.0 - b);
  }
  return copies;
}

// ---- The block form: four frames side by side ----

// The values a block's frames read, stepped in frame order first. The
// copies run four frames at a time: a last group of fewer frames reads
// values past the block's end, which are computed and thrown away. This and
// the other block arrays below are scratch on the stack, written before they
// are read; clearing them for every block of 64 frames would cost more than
// some of the stages themselves.
struct BlockControls {
  float lfo_phase[kBlockFrames + 3];  // the LFO phase rounded to float
  float amplitude[kBlockFrames];      // amplitude envelope
  float filter_level[kBlockFrames];
  double increment[3][kBlockFrames + 3];  // per oscillator, before detune
};

// The noise oscillators' values of a block, drawn before the block's copies
// render, in the order the frames draw them: frame by frame, copy by copy,
// oscillator by oscillator.
struct BlockNoise {
  float value[3][kUnisonMaxCopies][kBlockFrames + 3];
};

[[gnu::always_inline]] inline void DrawNoise(const UnisonVoice& v, int copies, int frames, BlockNoise& noise) {
  for (int i = 0; i < frames; ++i) {
    for (int j = 0; j < copies; ++j) {
      for (int o = 0; o < 3; ++o) {
        if (v.shape[o] == kUnisonNoise) noise.value[o][j][i] = UnisonShapeValue(kUnisonNoise, 0.0);
      }
    }
  }
  for (int i = frames; i < frames + 3; ++i) {
    for (int j = 0; j < copies; ++j) {
      for (int o = 0; o < 3; ++o) noise.value[o][j][i] = 0.0f;
    }
  }
}

// The LFO, the two envelopes and the glide each step on their own.
[[gnu::always_inline]] inline void StepControls(UnisonVoice& v, int frames, BlockControls& c) {
  for (int i = 0; i < frames; ++i) {
    c.lfo_phase[i] = static_cast<float>(v.lfo.phase);
    v.lfo.phase = v.lfo.rate + v.lfo.phase;
  }
  EnvBlock(v.amplitude, frames, c.amplitude);
  EnvBlock(v.filter_envelope, frames, c.filter_level);
  if (v.glide_steps_left == 0) {
    for (int o = 0; o < 3; ++o) {
      for (int i = 0; i < frames; ++i) c.increment[o][i] = v.increment[o];
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      for (int o = 0; o < 3; ++o) c.increment[o][i] = v.increment[o];
      if (v.glide_steps_left > 0) {
        --v.glide_steps_left;
        for (int o = 0; o < 3; ++o) v.increment[o] = static_cast<float>(v.increment[o] + v.glide_delta[o]);
      }
    }
  }
  for (int i = frames; i < frames + 3; ++i) {
    c.lfo_phase[i] = c.lfo_phase[frames - 1];
    for (int o = 0; o < 3; ++o) c.increment[o][i] = 0.0;
  }
}

// The LFO's values for the block's phases, four at a time; a group of four
// equal to the last phase seen (LFO rate 0) reuses its value.
template <bool kWide>
[[gnu::always_inline]] inline void LfoValues(const BlockControls& c, int frames, Remembered& lfo, float* out) {
  for (int i = 0; i < frames; i += 4) {
    const float* p = c.lfo_phase + i;
    const int last = std::min(4, frames - i) - 1;
    if (p[0] == lfo.input && p[1] == lfo.input && p[2] == lfo.input && p[3] == lfo.input) {
      for (int k = 0; k < 4; ++k) out[i + k] = lfo.value;
      continue;
    }
    const Double4 phases = {p[0], p[1], p[2], p[3]};
    const Float4 sines = Sin4<kWide>(phases);
    for (int k = 0; k < 4; ++k) out[i + k] = LfoFromSine(sines[k]);
    lfo.input = p[last];
    lfo.value = out[i + last];
  }
}

// The filter's cutoff of each frame, clamped to 10..22,000 Hz (a NaN lands on
// 22,000).
[[gnu::always_inline]] inline void Cutoffs(const UnisonVoice& v, const BlockControls& c, const float* lfo, int frames,
                                           float* out) {
  for (int i = 0; i < frames; ++i) {
    float cutoff_hz =
        static_cast<float>((static_cast<double>(v.filter_amount_hz) * c.filter_level[i] + v.base_cutoff_hz) +
                           static_cast<double>(v.lfo_amount_hz) * lfo[i]);
    if (!(cutoff_hz < 22000.0f)) cutoff_hz = 22000.0f;
    if (!(cutoff_hz > 10.0f)) cutoff_hz = 10.0f;
    out[i] = cutoff_hz;
  }
}

// The lanes of `v` rounded to float and widened back.
template <bool kWide>
[[gnu::always_inline]] inline Double4 RoundToFloat(Double4 v) {
  return lanes::WidenFor<kWide>(__builtin_convertvector(v, Float4));
}

// The phases of four frames from `phase`, which steps on by `lanes` frames
// (all four when kFull). Built in registers: lanes stored one by one and read
// back as a vector would stall the load.
template <bool kFull>
[[gnu::always_inline]] inline Double4 StepPhases(double& phase, const double* increment, double d, int lanes) {
  const double q0 = phase;
  const double q1 = (increment[0] + d) + q0;
  const double q2 = (increment[1] + d) + q1;
  const double q3 = (increment[2] + d) + q2;
  const double q4 = (increment[3] + d) + q3;
  if constexpr (kFull) {
    phase = q4;
  } else {
    phase = lanes == 4 ? q4 : lanes == 3 ? q3 : lanes == 2 ? q2 : q1;
  }
  return Double4{q0, q1, q2, q3};
}

// Oscillator o's values in four frames, copy by copy, times its volume: one
// shape for every copy, so the shape is chosen once per oscillator.
template <bool kWide, bool kFull, int kShape>
[[gnu::always_inline]] inline void ShapeCopies(UnisonVoice& v, int o, const CopyLayout& copies, const BlockControls& c,
                                               const BlockNoise& noise, int first, int lanes, Float4* values) {
  const double* increment = c.increment[o] + first;
  const float volume = v.volume[o];
  for (int j = 0; j < copies.count; ++j) {
    const Double4 p = StepPhases<kFull>(v.phase_periods[o][j], increment, copies.detune[j], lanes);
    if constexpr (kShape == kUnisonNoise) {
      Float4 value;
      __builtin_memcpy(&value, noise.value[o][j] + first, sizeof value);
      values[j] = value * volume;
    } else {
      values[j] = UnisonShapeValue4<kWide>(kShape, p, volume);
    }
  }
}

template <bool kWide, bool kFull>
[[gnu::always_inline]] inline void OscillatorCopies(UnisonVoice& v, int o, const CopyLayout& copies,
                                                    const BlockControls& c, const BlockNoise& noise, int first,
                                                    int lanes, Float4* values) {
  switch (v.shape[o]) {
    case kUnisonSine:
      ShapeCopies<kWide, kFull, kUnisonSine>(v, o, copies, c, noise, first, lanes, values);
      break;
    case kUnisonSaw:
      ShapeCopies<kWide, kFull, kUnisonSaw>(v, o, copies, c, noise, first, lanes, values);
      break;
    case kUnisonSquare:
      ShapeCopies<kWide, kFull, kUnisonSquare>(v, o, copies, c, noise, first, lanes, values);
      break;
    case kUnisonNoise:
      ShapeCopies<kWide, kFull, kUnisonNoise>(v, o, copies, c, noise, first, lanes, values);
      break;
    case kUnisonTriangle:
      ShapeCopies<kWide, kFull, kUnisonTriangle>(v, o, copies, c, noise, first, lanes, values);
      break;
    default:
      ShapeCopies<kWide, kFull, kUnisonSilence>(v, o, copies, c, noise, first, lanes, values);
      break;
  }
}

// Four frames (or fewer: `lanes`; all four when kFull) of every copy, summed
// into the left and right mixes in copy order, each divided by the copy
// count. The phases step frame by frame; the shapes and sums run on the four
// frames side by side. Each sum is rounded to float after every copy, as the
// one-by-one form does.
template <bool kWide, bool kFull>
[[gnu::always_inline]] inline void MixCopies4(UnisonVoice& v, const CopyLayout& copies, const BlockControls& c,
                                              const BlockNoise& noise, int first, int lanes, float* left,
                                              float* right) {
  Float4 values[3][kUnisonMaxCopies];
  for (int o = 0; o < 3; ++o) OscillatorCopies<kWide, kFull>(v, o, copies, c, noise, first, lanes, values[o]);
  Double4 sum_left{};
  Double4 sum_right{};
  for (int j = 0; j < copies.count; ++j) {
    const Double4 s0 = lanes::WidenFor<kWide>(values[0][j]);
    const Double4 s1 = lanes::WidenFor<kWide>(values[1][j]);
    const Double4 s2 = lanes::WidenFor<kWide>(values[2][j]);
    const Double4 mix = RoundToFloat<kWide>(((s1 + s0) + s2) / 3.0);
    sum_left = RoundToFloat<kWide>(sum_left + mix * static_cast<double>(copies.pan_left[j]));
    sum_right = RoundToFloat<kWide>(sum_right + mix * static_cast<double>(copies.pan_right[j]));
  }
  const double n = static_cast<float>(copies.count);
  const Float4 l = __builtin_convertvector(sum_left / n, Float4);
  const Float4 r = __builtin_convertvector(sum_right / n, Float4);
  __builtin_memcpy(left + first, &l, sizeof l);
  __builtin_memcpy(right + first, &r, sizeof r);
}

// Every frame's coefficients, computed four frames at a time. The
// coefficients are a function of the cutoff (type and Q are fixed for the
// call). `cutoff` has three frames of room past `frames`.
template <bool kWide>
[[gnu::always_inline]] inline void FilterCoefficients(const UnisonVoice& v, float* cutoff, int frames,
                                                      UnisonBlockFilter& f) {
  for (int i = frames; i < frames + 3; ++i) cutoff[i] = cutoff[frames - 1];
  for (int i = 0; i < frames; i += 4) {
    Float4 hz;
    __builtin_memcpy(&hz, cutoff + i, sizeof hz);
    // BiquadAngle in lanes.
    const Float4 w =
        __builtin_convertvector(lanes::WidenFor<kWide>(hz) * static_cast<double>(kBiquadTwoPi) / kSampleRateHz, Float4);
    const SinCos4Lanes sc = SinCos4<kWide>(lanes::WidenFor<kWide>(w));
    const BiquadCoefficients4 set = BiquadCoefficientsFromSinCos4(v.filter_type, sc.sin, sc.cos, v.resonance);
    __builtin_memcpy(f.c0 + i, &set.c0, sizeof set.c0);
    __builtin_memcpy(f.c1 + i, &set.c1, sizeof set.c1);
    __builtin_memcpy(f.c2 + i, &set.c2, sizeof set.c2);
    __builtin_memcpy(f.c3 + i, &set.c3, sizeof set.c3);
    __builtin_memcpy(f.c4 + i, &set.c4, sizeof set.c4);
  }
}

// The LFO values of the block starting at `phase`: from `shared` when a voice
// computed them there, else computed (and left there for the next voices).
template <bool kWide>
[[gnu::always_inline]] inline const float* BlockLfo(const BlockControls& c, int frames, double phase, double rate,
                                                    UnisonVoiceCall& call, UnisonBlockShare* share, float* own) {
  if (share != nullptr) {
    for (const UnisonBlockShare::Lfo& e : share->lfo) {
      if (e.frames == frames && e.phase == phase && e.rate == rate) return e.value;
    }
  }
  LfoValues<kWide>(c, frames, call.lfo_seen, own);
  if (share != nullptr) {
    UnisonBlockShare::Lfo& e = share->lfo[share->next_lfo];
    share->next_lfo = (share->next_lfo + 1) % kUnisonSharedEntries;
    e.phase = phase;
    e.rate = rate;
    e.frames = frames;
    std::copy_n(own, frames, e.value);
  }
  return own;
}

// The block's coefficients when its cutoff moves (else null): from `shared`
// when a voice computed them there for the same cutoffs, type and Q.
template <bool kWide>
[[gnu::always_inline]] inline const UnisonBlockFilter* BlockCoefficients(const UnisonVoice& v, float* cutoff,
                                                                         int frames, UnisonVoiceCall& call,
                                                                         UnisonBlockShare* share,
                                                                         UnisonBlockFilter& own) {
  bool moves = !(cutoff[0] == call.cutoff_seen);
  for (int i = 1; i < frames; ++i) moves = moves || !(cutoff[i] == cutoff[i - 1]);
  call.cutoff_seen = cutoff[frames - 1];
  if (!moves) return nullptr;
  if (share != nullptr) {
    for (const UnisonBlockShare::Filter& e : share->filter) {
      if (e.frames != frames || e.type != v.filter_type || !(e.resonance == v.resonance)) continue;
      if (std::equal(cutoff, cutoff + frames, e.cutoff)) return &e.coefficients;
    }
  }
  FilterCoefficients<kWide>(v, cutoff, frames, own);
  if (share != nullptr) {
    UnisonBlockShare::Filter& e = share->filter[share->next_filter];
    share->next_filter = (share->next_filter + 1) % kUnisonSharedEntries;
    e.frames = frames;
    e.type = v.filter_type;
    e.resonance = v.resonance;
    std::copy_n(cutoff, frames, e.cutoff);
    e.coefficients = own;
  }
  return &own;
}

// One block of the call: the controls, the LFO and cutoffs, the copies four
// frames at a time, then the filters and the output frame by frame.
template <bool kWide>
[[gnu::always_inline]] inline void RenderBlock(UnisonVoice& v, UnisonVoiceCall& call, StereoFrame* out, int count,
                                               UnisonBlockShare* share) {
  const CopyLayout& copies = call.copies;
  const bool filtered = v.filter_type != kBiquadNone;
  const double lfo_phase = v.lfo.phase;
  BlockControls c;
  StepControls(v, count, c);
  BlockNoise noise;
  if (call.plays_noise) DrawNoise(v, copies.count, count, noise);
  float left[kBlockFrames + 3];
  float right[kBlockFrames + 3];
  // The wide form runs its whole groups of four frames apart from the last
  // partial one. The baseline form keeps one loop over the groups: the
  // WebAssembly build's compiler gives other bits for the split loop (the
  // web renders are compared with these byte for byte).
  if constexpr (kWide) {
    int group = 0;
    for (; group + 4 <= count; group += 4) MixCopies4<kWide, true>(v, copies, c, noise, group, 4, left, right);
    if (group < count) MixCopies4<kWide, false>(v, copies, c, noise, group, count - group, left, right);
  } else {
    for (int i = 0; i < count; i += 4) {
      MixCopies4<kWide, false>(v, copies, c, noise, i, std::min(4, count - i), left, right);
    }
  }
  // The cutoffs come after the copies, which do not need them: the LFO's
  // chain of phase steps then runs beside the copies' work.
  float cutoff[kBlockFrames + 3];
  UnisonBlockFilter own_coefficients;
  const UnisonBlockFilter* coefficients = nullptr;
  if (filtered) {
    float own_lfo[kBlockFrames + 3];
    const float* lfo_value = BlockLfo<kWide>(c, count, lfo_phase, v.lfo.rate, call, share, own_lfo);
    Cutoffs(v, c, lfo_value, count, cutoff);
    coefficients = BlockCoefficients<kWide>(v, cutoff, count, call, share, own_coefficients);
  }
  // The filters are worked on as locals: the output is floats too, and
  // stores to it could otherwise reach the voice's filters for all the
  // compiler knows. Both channels' filters hold the same coefficients.
  WideBiquadHistory left_history = WidenHistory(v.left_filter);
  WideBiquadHistory right_history = WidenHistory(v.right_filter);
  double k[5] = {v.left_filter.c0, v.left_filter.c1, v.left_filter.c2, v.left_filter.c3, v.left_filter.c4};
  for (int i = 0; i < count; ++i) {
    const float x_left = static_cast<float>(static_cast<double>(left[i]) * c.amplitude[i]);
    const float x_right = static_cast<float>(static_cast<double>(right[i]) * c.amplitude[i]);
    float y_left = x_left;
    float y_right = x_right;
    if (filtered) {
      if (coefficients != nullptr) {
        k[0] = coefficients->c0[i];
        k[1] = coefficients->c1[i];
        k[2] = coefficients->c2[i];
        k[3] = coefficients->c3[i];
        k[4] = coefficients->c4[i];
      }
      y_left = StepBiquad(left_history, k, x_left);
      y_right = StepBiquad(right_history, k, x_right);
    }
    out[i].left = static_cast<float>(static_cast<double>(y_left) + out[i].left);
    out[i].right = static_cast<float>(static_cast<double>(y_right) + out[i].right);
  }
  if (filtered && coefficients != nullptr && count > 0) {
    for (Biquad* f : {&v.left_filter, &v.right_filter}) {
      f->c0 = coefficients->c0[count - 1];
      f->c1 = coefficients->c1[count - 1];
      f->c2 = coefficients->c2[count - 1];
      f->c3 = coefficients->c3[count - 1];
      f->c4 = coefficients->c4[count - 1];
    }
  }
  StoreHistory(left_history, v.left_filter);
  StoreHistory(right_history, v.right_filter);
}

#if QEL_HAS_WIDE_VECTORS
QEL_WIDE_VECTOR_TARGET void RenderBlockWide(UnisonVoice& v, UnisonVoiceCall& call, StereoFrame* out, int count,
                                            UnisonBlockShare* share) {
  RenderBlock<true>(v, call, out, count, share);
}
#endif

void RenderBlockBaseline(UnisonVoice& v, UnisonVoiceCall& call, StereoFrame* out, int count, UnisonBlockShare* share) {
  RenderBlock<false>(v, call, out, count, share);
}

}  // namespace

bool UnisonVoice::StartCall(int frames, UnisonVoiceCall& call) {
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
  call.copies = LayOutCopies(*this);
  call.lfo_seen = Remembered{};
  call.cutoff_seen = std::numeric_limits<float>::quiet_NaN();
  call.plays_noise = shape[0] == kUnisonNoise || shape[1] == kUnisonNoise || shape[2] == kUnisonNoise;
  return true;
}

void UnisonVoice::RenderBlock(UnisonVoiceCall& call, StereoFrame* out, int count, UnisonBlockShare* share) {
#if QEL_HAS_WIDE_VECTORS
  if (wide_vectors) {
    RenderBlockWide(*this, call, out, count, share);
    return;
  }
#endif
  RenderBlockBaseline(*this, call, out, count, share);
}

bool UnisonVoice::RenderVoice(StereoFrame* buffer, int frames) {
  UnisonVoiceCall call;
  if (!StartCall(frames, call)) return false;
  for (int start = 0; start < frames; start += kUnisonBlockFrames) {
    RenderBlock(call, buffer + start, std::min(kUnisonBlockFrames, frames - start), nullptr);
  }
  return true;
}

}  // namespace qel
