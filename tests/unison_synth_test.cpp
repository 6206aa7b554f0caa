// The unison synth and its voice: envelopes, LFO, biquad and shapes against
// values worked out by hand, and notes followed through their whole life in
// a unit built from rows.
#include "instruments/unison_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/pitch_table.h"
#include "dsp/random_source.h"
#include "engine/frame_mix.h"
#include "engine/song_engine.h"
#include "engine/unit_types.h"
#include "instruments/unison_voice.h"
#include "song/builtin_module.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using Row = std::vector<std::uint8_t>;

constexpr std::uint8_t kA4 = 0x4A;  // octave 4, semitone 10
constexpr std::uint8_t kC4 = 0x41;
constexpr std::uint8_t kE4 = 0x45;

// A plain patch: one saw copy at full volume, no filter, instant attack and
// decay to full sustain, hold 0.1 s, release 0.1 s, no glide, centred.
Row Patch() {
  Row p(kUnisonParameterCount, 0);
  p[kUnisonCount] = 1;
  p[kUnisonOsc1Shape] = kUnisonSaw;
  p[kUnisonOsc1Volume] = 255;
  p[kUnisonOsc1Transpose] = 128;
  p[kUnisonOsc2Transpose] = 128;
  p[kUnisonOsc3Transpose] = 128;
  p[kUnisonCutoff] = 255;
  p[kUnisonResonance] = 255;
  p[kUnisonAmpSustain] = 255;
  p[kUnisonAmpHold] = 1;
  p[kUnisonAmpRelease] = 10;
  p[kUnisonFilterSustain] = 255;
  p[kUnisonFilterHold] = 1;
  p[kUnisonFilterRelease] = 10;
  p[kUnisonFilterAmount] = 128;
  p[kUnisonLfoAmount] = 128;
  p[kUnisonCentring] = 255;
  return p;
}

// A row of the patch `p` (or of no-change cells when empty) with note cells.
Row RowOf(const Row& p, std::vector<std::uint8_t> notes) {
  Row r = p.empty() ? Row(kUnisonParameterCount, kNoChange) : p;
  r.insert(r.end(), notes.begin(), notes.end());
  return r;
}

float Increment(std::uint8_t note) {
  PitchTable t{};
  BuildPitchTable(t);
  return static_cast<float>(t[note] * 0.5 / 44100.0);
}

// A unit built from row-major rows, with the random source restarted first.
struct Synth {
  Synth(const std::vector<Row>& rows, int voices) {
    RestartRandomSource();
    for (const std::vector<std::uint8_t>& row : rows) {
      EXPECT_EQ(row.size(), static_cast<std::size_t>(kUnisonParameterCount + voices));
    }
    const std::vector<std::uint8_t> cells = test::ColumnMajor(rows);
    unit = std::make_unique<UnisonSynth>(static_cast<int>(rows.size()), cells.data(), voices);
  }
  // Ticks, then renders `frames` frames; returns the buffer.
  std::vector<StereoFrame> Row(int frames) {
    unit->Tick();
    return Render(frames);
  }
  std::vector<StereoFrame> Render(int frames) {
    std::vector<StereoFrame> out(static_cast<std::size_t>(frames), StereoFrame{7.0f, 7.0f});
    result = unit->Render(out.data(), frames);
    return out;
  }
  const UnisonVoice& Voice(int v) const { return unit->voice(v); }
  std::unique_ptr<UnisonSynth> unit;
  bool result = false;
};

bool Sounding(const UnisonVoice& v) { return !v.idle && !EnvFinished(v.amplitude); }

// ---- Envelope, LFO, shapes, biquad ----

TEST(UnisonEnvelopeTest, StagesHoldAndAutomaticRelease) {
  struct Case {
    const char* name;
    int attack, decay, hold, release;
    float sustain;
    int release_after;          // EnvRelease before this EnvNext call; -1: never
    std::vector<float> values;  // then 0 and finished
  };
  const Case kCases[] = {
      // Sustain lasts hold + 1 samples, then the release falls from it to 0.
      {"full", 2, 2, 1, 4, 0.5f, -1, {0, 0.5f, 1, 0.75f, 0.5f, 0.5f, 0.5f, 0.375f, 0.25f, 0.125f, 0}},
      {"hold 0", 2, 2, 0, 4, 0.5f, -1, {0, 0.5f, 1, 0.75f, 0.5f, 0.5f, 0.375f, 0.25f, 0.125f, 0}},
      {"no attack or decay", 0, 0, 0, 2, 0.25f, -1, {0.25f, 0.25f, 0.125f, 0}},
      // Released in the attack: the release starts from the last attack value.
      {"early release", 4, 2, 9, 2, 0.5f, 2, {0, 0.25f, 0.25f, 0.125f, 0}},
      // A zero-length release ends at once.
      {"release 0", 0, 0, 0, 0, 0.5f, -1, {0.5f, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    UnisonEnvelope env;
    EXPECT_TRUE(EnvFinished(env));
    env.attack = c.attack;
    env.decay = c.decay;
    env.hold = c.hold;
    env.release = c.release;
    env.sustain = c.sustain;
    EnvStart(env);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      if (static_cast<int>(i) == c.release_after) EnvRelease(env);
      EXPECT_FALSE(EnvFinished(env)) << i;
      EXPECT_EQ(EnvNext(env), c.values[i]) << i;
    }
    EXPECT_TRUE(EnvFinished(env));
    EXPECT_EQ(EnvNext(env), 0.0f);
    EXPECT_TRUE(EnvFinished(env));
  }
}

TEST(UnisonEnvelopeTest, BlocksGiveTheSampleBySampleValues) {
  // Runs of many lengths, so that their edges fall on every frame of each
  // stage and its ends, with a note-off at several points: EnvBlock must give
  // the values and leave the envelope EnvNext gives call by call.
  struct Shape {
    int attack, decay, hold, release;
    float sustain;
  };
  const Shape kShapes[] = {{441, 882, 4410, 1323, 0.6f}, {5, 3, 0, 7, 0.25f}, {0, 0, 2, 0, 1.0f}, {1, 0, 9, 1, 0.0f}};
  const int kRuns[] = {4, 1, 8, 3, 64, 5, 4, 7, 63, 2, 16, 6, 4, 9};
  for (const Shape& shape : kShapes) {
    for (int release_at : {-1, 0, 2, 300, 2000}) {
      for (int first_run = 0; first_run < 14; ++first_run) {
        SCOPED_TRACE(testing::Message() << "attack " << shape.attack << " off at " << release_at << " runs from "
                                        << first_run);
        UnisonEnvelope one;
        one.attack = shape.attack;
        one.decay = shape.decay;
        one.hold = shape.hold;
        one.release = shape.release;
        one.sustain = shape.sustain;
        EnvStart(one);
        UnisonEnvelope block = one;
        float values[64];
        int k = first_run;
        for (int done = 0; done < 9000;) {
          const int run = kRuns[k++ % 14];
          if (release_at >= done && release_at < done + run) {
            EnvRelease(one);
            EnvRelease(block);
          }
          EnvBlock(block, run, values);
          for (int i = 0; i < run; ++i) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(EnvNext(one))) << done + i;
          }
          ASSERT_EQ(block.position, one.position) << done;
          ASSERT_EQ(block.released, one.released) << done;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(block.level), std::bit_cast<std::uint32_t>(one.level)) << done;
          done += run;
        }
      }
    }
  }
}

TEST(UnisonEnvelopeTest, RestartHoldOnlyFromTheSustain) {
  UnisonEnvelope env;
  env.attack = 3;
  env.decay = 2;
  env.hold = 10;
  env.release = 5;
  env.sustain = 0.5f;
  EnvStart(env);
  for (int i = 0; i < 2; ++i) EnvNext(env);
  EnvRestartHold(env);  // in the attack
  EXPECT_EQ(env.position, 2);
  for (int i = 0; i < 6; ++i) EnvNext(env);
  EnvRestartHold(env);  // three samples into the sustain
  EXPECT_EQ(env.position, 5);
  EnvRelease(env);
  EnvNext(env);
  EnvRestartHold(env);  // in the release
  EXPECT_EQ(env.position, 1);
  EXPECT_TRUE(env.released);
  EnvRelease(env);  // already released: left alone
  EXPECT_EQ(env.position, 1);
}

TEST(UnisonLfoTest, SineSeesThePhaseBeforeItsStep) {
  UnisonLfo lfo;
  LfoSetRate(lfo, 255);
  EXPECT_DOUBLE_EQ(lfo.rate, 32.0 / 44100.0);
  EXPECT_EQ(LfoNext(lfo), 0.5f);  // sin(0)
  EXPECT_DOUBLE_EQ(lfo.phase, lfo.rate);
  LfoSkip(lfo, 44100);
  // Phase 1 + 32 rad, never wrapped.
  EXPECT_NEAR(lfo.phase, 32.0 + lfo.rate, 1e-12);
  EXPECT_NEAR(LfoNext(lfo), (std::sin(32.0 + lfo.rate) + 1) / 2, 1e-6);
}

// The shapes as defined, with the library's fmod: the oracle the voice's
// remainder-based UnisonShapeValue is checked against.
float PlainShapeValue(int shape, double phase_periods) {
  switch (shape) {
    case kUnisonSine:
      return static_cast<float>(std::sin(2.0 * (phase_periods * static_cast<double>(3.14f))));
    case kUnisonSaw: {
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
      const float m = static_cast<float>(std::fmod(static_cast<double>(static_cast<float>(phase_periods)), 2.0));
      const double t = m > 1.0f ? 2.0 - m : static_cast<double>(m);
      return static_cast<float>((t - 0.5) * 2.0);
    }
    default:
      return 0.0f;
  }
}

TEST(UnisonShapeTest, ValuesAtStatedPhases) {
  struct Case {
    int shape;
    double phase;
    float value;
  };
  const Case kCases[] = {
      {kUnisonSilence, 0.3, 0.0f},
      {kUnisonSaw, 0.25, -0.25f},
      {kUnisonSaw, 3.75, 0.25f},
      {kUnisonSquare, 0.49, 1.0f},
      {kUnisonSquare, 0.5, -1.0f},
      {kUnisonSquare, 7.2, 1.0f},
      // The triangle has period 2: −1 at 0, +1 at 1, −1 again at 2.
      {kUnisonTriangle, 0.0, -1.0f},
      {kUnisonTriangle, 0.25, -0.5f},
      {kUnisonTriangle, 1.0, 1.0f},
      {kUnisonTriangle, 1.5, 0.0f},
      {kUnisonTriangle, 2.0, -1.0f},
      // Saw, square and triangle read the phase as a float: 2^24 + 0.5 is
      // 2^24, the start of a period.
      {kUnisonSaw, 16777216.5, -0.5f},
      {kUnisonSquare, 16777216.75, 1.0f},
      // No shape above 5.
      {6, 0.3, 0.0f},
      {255, 0.3, 0.0f},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(UnisonShapeValue(c.shape, c.phase), c.value) << c.shape << " at " << c.phase;
  }
  // The sine runs on 3.14, not pi: its quarter period is at 0.25 × pi / 3.14.
  const double quarter = 0.25 * 3.141592653589793 / 3.14;
  EXPECT_NEAR(UnisonShapeValue(kUnisonSine, quarter), 1.0, 1e-6);
  EXPECT_NEAR(UnisonShapeValue(kUnisonSine, 1.0), std::sin(2 * 3.14), 1e-6);
  EXPECT_LT(UnisonShapeValue(kUnisonSine, 1.0), -0.003f);  // 2 × 3.14 falls short of 2 pi
}

// Equal values, or both NaN.
void ExpectSameValue(float got, float want, int shape, double phase) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << shape << " at " << phase;
  } else {
    EXPECT_EQ(got, want) << shape << " at " << phase;
  }
}

// Phases of every magnitude and sign: small, fractional, negative, huge,
// past the 64-bit range, and the non-finite ones.
constexpr double kShapePhases[] = {0.0,
                                   0.25,
                                   0.5,
                                   0.999999,
                                   1.0,
                                   1.5,
                                   2.0,
                                   3.75,
                                   -0.3,
                                   -1.7,
                                   -2.0,
                                   1e6 + 0.3,
                                   1e6,
                                   7.2e9,
                                   1099511627776.5,
                                   4.5e18,
                                   -4.5e18,
                                   1e30,
                                   std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};

TEST(UnisonShapeTest, RemaindersMatchFmodAtEveryMagnitude) {
  // Phases grow without wrapping for as long as a note sounds; the integer
  // remainders must agree with fmod at small, fractional, negative and huge
  // phases, and fall back to it beyond the 64-bit range.

  for (int shape : {0, 1, 2, 3, 5, 6}) {
    for (double phase : kShapePhases) {
      ExpectSameValue(UnisonShapeValue(shape, phase), PlainShapeValue(shape, phase), shape, phase);
    }
  }
}

// The four-lane shapes of the wide form, run inside code of that form (its
// vectors pass between functions of one form only).
Float4 WideShapeValues(int shape, Double4 phases, float volume) {
#if QEL_HAS_WIDE_VECTORS
  if (WideVectorsAvailable()) {
    struct Wide {
      QEL_WIDE_VECTOR_TARGET static void Run(int s, const double* p, float v, float* out) {
        Double4 lanes;
        std::memcpy(&lanes, p, sizeof lanes);
        const Float4 values = UnisonShapeValue4<true>(s, lanes, v);
        std::memcpy(out, &values, sizeof values);
      }
    };
    double p[4];
    std::memcpy(p, &phases, sizeof p);
    Float4 out;
    float values[4];
    Wide::Run(shape, p, volume, values);
    std::memcpy(&out, values, sizeof out);
    return out;
  }
#endif
  return UnisonShapeValue4<false>(shape, phases, volume);
}

TEST(UnisonShapeTest, FourLanesMatchTheOneByOneValueTimesTheVolume) {
  // The four-lane shapes work in float lanes; every lane must give the value
  // the one-by-one form gives, times the oscillator volume as the voice
  // rounds it, at phases of every magnitude and sign, in every lane, in both
  // vector forms. Beyond the shared phases: the edges of float's integers, of its range
  // and of its subnormals.
  std::vector<double> phases(std::begin(kShapePhases), std::end(kShapePhases));
  phases.insert(phases.end(),
                {8388607.5, 8388608.5, 16777215.0, -7e9, -1e30, 1e-30, -0.0, 3e38, 4e38, 1.0e-45, 0x1p-149});
  std::mt19937_64 random(7);
  for (int k = -12; k < 64; ++k) {
    for (int i = 0; i < 40; ++i) {
      const double p = std::ldexp(std::uniform_real_distribution<double>(0.0, 2.0)(random), k);
      phases.push_back(i % 5 == 0 ? -p : p);
    }
  }
  while (phases.size() % 4 != 0) phases.push_back(0.75);
  for (int shape : {0, 1, 2, 3, 5, 6}) {
    for (float volume : {1.0f, 170 / 255.0f, 90 / 255.0f, 1 / 255.0f, 0.0f}) {
      for (std::size_t i = 0; i < phases.size(); i += 4) {
        const Double4 p = {phases[i], phases[i + 1], phases[i + 2], phases[i + 3]};
        const Float4 lanes = UnisonShapeValue4<false>(shape, p, volume);
        const Float4 wide = WideShapeValues(shape, p, volume);
        for (int k = 0; k < 4; ++k) {
          ExpectSameValue(wide[k], lanes[k], shape, p[k]);
          const float one = static_cast<float>(static_cast<double>(UnisonShapeValue(shape, p[k])) * volume);
          ExpectSameValue(lanes[k], one, shape, p[k]);
        }
      }
    }
  }
}

TEST(UnisonShapeTest, NoiseDrawsOncePerCallAndOthersNever) {
  RestartRandomSource();
  const float a = UnisonShapeValue(kUnisonNoise, 0.0);
  for (int s : {0, 1, 2, 3, 5, 9}) UnisonShapeValue(s, 0.5);
  const float b = UnisonShapeValue(kUnisonNoise, 0.0);
  RestartRandomSource();
  EXPECT_EQ(a, static_cast<float>(NextRandom() / 16383.5 - 1));
  EXPECT_EQ(b, static_cast<float>(NextRandom() / 16383.5 - 1));
  // Ends of the range.
  EXPECT_EQ(static_cast<float>(0 / 16383.5 - 1), -1.0f);
  EXPECT_EQ(static_cast<float>(32767 / 16383.5 - 1), 1.0f);
}

// |H| of the biquad at `hz`, from its coefficients.
double Magnitude(const Biquad& f, double hz) {
  const std::complex<double> z1 = std::polar(1.0, -2 * 3.141592653589793 * hz / 44100.0);
  const std::complex<double> z2 = z1 * z1;
  const double b0 = f.c0, b1 = f.c1, b2 = f.c2, a1 = f.c3, a2 = f.c4;
  return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

TEST(BiquadTest, ResponsesOfTheSixTypes) {
  // Cookbook gains at DC, at the cutoff and near Nyquist for Q = 2.
  struct Case {
    int type;
    double dc, at_cutoff, nyquist;
  };
  const double q = 2.0;
  const Case kCases[] = {
      {kBiquadLowPass, 1, q, 0},      {kBiquadHighPass, 0, q, 1}, {kBiquadBandPassSkirt, 0, q, 0},
      {kBiquadBandPassPeak, 0, 1, 0}, {kBiquadNotch, 1, 0, 1},    {kBiquadAllPass, 1, 1, 1},
  };
  for (const Case& c : kCases) {
    Biquad f;
    f.y1 = 3.0f;  // history is not touched
    SetBiquad(f, c.type, 1000.0f, static_cast<float>(q));
    EXPECT_EQ(f.y1, 3.0f);
    EXPECT_NEAR(Magnitude(f, 0.0), c.dc, 1e-4) << c.type;
    EXPECT_NEAR(Magnitude(f, 1000.0), c.at_cutoff, 1e-3) << c.type;
    EXPECT_NEAR(Magnitude(f, 22049.0), c.nyquist, 1e-4) << c.type;
  }
}

TEST(BiquadTest, DirectFormOneImpulseResponse) {
  Biquad f;
  SetBiquad(f, kBiquadLowPass, 3000.0f, 0.7f);
  // Impulse response by the difference equation in double.
  double x[2] = {0, 0}, y[2] = {0, 0};
  for (int n = 0; n < 50; ++n) {
    const double in = n == 0 ? 1.0 : 0.0;
    const double out = f.c0 * in + f.c1 * x[0] + f.c2 * x[1] - f.c3 * y[0] - f.c4 * y[1];
    x[1] = x[0];
    x[0] = in;
    y[1] = y[0];
    y[0] = out;
    EXPECT_NEAR(ProcessBiquad(f, static_cast<float>(in)), out, 1e-6) << n;
  }
}

// ---- Voice on its own ----

struct LoneVoice {
  explicit LoneVoice(const Row& p) : parameters(p) {
    BuildPitchTable(pitch);
    RestartRandomSource();
    voice = std::make_unique<UnisonVoice>(parameters.data(), &pitch);
    voice->ApplyUnitParameters();
  }
  std::vector<StereoFrame> Render(int frames, bool* produced = nullptr) {
    std::vector<StereoFrame> out(static_cast<std::size_t>(frames), StereoFrame{0, 0});
    const bool r = voice->RenderVoice(out.data(), frames);
    if (produced != nullptr) *produced = r;
    return out;
  }
  Row parameters;
  PitchTable pitch{};
  std::unique_ptr<UnisonVoice> voice;
};

TEST(UnisonVoiceTest, ConstructionDrawsNinetySixInterleavedPhases) {
  Row p = Patch();
  // Two units' worth of voices: each voice takes the next 96 draws.
  Synth s({RowOf(p, {0, 0})}, 2);
  RestartRandomSource();
  for (int v = 0; v < 4; ++v) {
    for (int j = 0; j < kUnisonMaxCopies; ++j) {
      for (int o = 0; o < 3; ++o) {
        ASSERT_EQ(s.Voice(v).phase_periods[o][j], RandomUnit()) << v << " " << j << " " << o;
      }
    }
  }
  EXPECT_TRUE(s.Voice(0).idle);
  EXPECT_TRUE(EnvFinished(s.Voice(0).amplitude));
  EXPECT_EQ(s.Voice(0).lfo.phase, 0.0);
}

TEST(UnisonVoiceTest, NoteC4IncrementAndPitchIndexClamps) {
  EXPECT_EQ(Increment(kC4), 0.0029662768f);  // 130.81 Hz for a period-1 shape
  struct Case {
    std::uint8_t note;
    std::uint8_t transpose;
    std::uint8_t entry;  // pitch table entry the increment comes from
  };
  const Case kCases[] = {
      {kC4, 128, kC4},   {kC4, 140, 0x51},  // +12: an octave up
      {kC4, 127, 0x3C},                     // −1 semitone: C4 → B3
      {0x01, 126, 0x00},                    // m = −1 truncates to entry 0 (and clamps there)
      {0x01, 0, 0x00},                      // m = −127: clamped up to entry 0
      {0xF1, 255, 254},                     // m = 308: clamped down to entry 254
  };
  for (const Case& c : kCases) {
    Row p = Patch();
    p[kUnisonOsc2Transpose] = c.transpose;
    LoneVoice lone(p);
    lone.voice->VoiceNoteEvent(c.note);
    EXPECT_EQ(lone.voice->increment[0], Increment(c.note)) << int(c.note);
    EXPECT_EQ(lone.voice->increment[1], Increment(c.entry)) << int(c.note) << " " << int(c.transpose);
  }
}

// Saw value of a copy, as the shape table defines it, computed in double.
double Saw(double phase) {
  const double p = static_cast<float>(phase);
  return p - std::floor(p) - 0.5;
}

TEST(UnisonVoiceTest, OneCopyIsCentredAndUndetuned) {
  Row p = Patch();
  p[kUnisonDetune] = 255;  // no effect on copy 0
  p[kUnisonCentring] = 0;  // no effect on the last copy of an odd count
  p[kUnisonOsc2Shape] = kUnisonTriangle;
  p[kUnisonOsc2Volume] = 51;  // 0.2
  LoneVoice lone(p);
  UnisonVoice& v = *lone.voice;
  v.VoiceNoteEvent(kC4);
  double p1 = v.phase_periods[0][0];
  double p2 = v.phase_periods[1][0];
  const double p3 = v.phase_periods[2][0];
  const std::vector<StereoFrame> out = lone.Render(64);
  for (int i = 0; i < 64; ++i) {
    double m2 = std::fmod(static_cast<double>(static_cast<float>(p2)), 2.0);
    m2 = m2 > 1 ? 2 - m2 : m2;
    const double expected = (Saw(p1) + (m2 - 0.5) * 2 * 0.2) / 3 * 0.5;
    EXPECT_NEAR(out[static_cast<std::size_t>(i)].left, expected, 1e-6) << i;
    EXPECT_EQ(out[static_cast<std::size_t>(i)].left, out[static_cast<std::size_t>(i)].right) << i;
    p1 += Increment(kC4);
    p2 += Increment(kC4);
  }
  EXPECT_NEAR(v.phase_periods[0][0], p1, 1e-12);
  EXPECT_EQ(v.phase_periods[2][0], p3 + 64 * static_cast<double>(Increment(kC4))) << "silent oscillators move too";
}

TEST(UnisonVoiceTest, TwoCopiesUncentredSplitRightAndLeft) {
  Row p = Patch();
  p[kUnisonCount] = 2;
  p[kUnisonDetune] = 255;
  p[kUnisonCentring] = 0;
  p[kUnisonOsc1Shape] = kUnisonSine;
  LoneVoice lone(p);
  UnisonVoice& v = *lone.voice;
  v.VoiceNoteEvent(kA4);
  const double copy0 = v.phase_periods[0][0];
  const double copy1 = v.phase_periods[0][1];
  const std::vector<StereoFrame> out = lone.Render(2);
  const double k = 2 * 3.14f;
  // Copy 0 only on the right, copy 1 only on the left; each halved by N = 2.
  EXPECT_NEAR(out[0].right, std::sin(k * copy0) / 3 / 2, 1e-6);
  EXPECT_NEAR(out[0].left, std::sin(k * copy1) / 3 / 2, 1e-6);
  const double spread = 0.0002;
  EXPECT_NEAR(v.phase_periods[0][0] - copy0, 2.0 * Increment(kA4), 1e-12);
  EXPECT_NEAR(v.phase_periods[0][1] - copy1, 2.0 * (Increment(kA4) + spread / 2), 1e-10);
  EXPECT_NEAR(out[1].left, std::sin(k * (copy1 + Increment(kA4) + spread / 2)) / 3 / 2, 1e-6);
}

TEST(UnisonVoiceTest, CutoffSumsClampTo22000And10) {
  struct Case {
    std::uint8_t base, amount;
    float filtered_at;  // Hz; 0 = the sum itself
    double sum;
  };
  // Sum = amount × e2 + base + lfo amount (86.47 Hz) × 0.5, e2 = 1.
  const Case kCases[] = {
      {255, 174, 22000.0f, 22050 + (174 / 255.0 * 44100 - 22050) + 43.2},  // ≈ 30,130
      {0, 125, 10.0f, (125 / 255.0 * 44100 - 22050) + 43.2},               // ≈ −390
      {0, 0, 10.0f, -22050 + 43.2},
      {200, 128, 0.0f, 0},  // unclamped
  };
  for (const Case& c : kCases) {
    Row p = Patch();
    p[kUnisonFilterType] = kBiquadLowPass;
    p[kUnisonCutoff] = c.base;
    p[kUnisonFilterAmount] = c.amount;
    LoneVoice lone(p);
    lone.voice->VoiceNoteEvent(kC4);
    lone.Render(1);
    if (c.filtered_at != 0.0f) {
      EXPECT_TRUE(c.sum > 22000 || c.sum < 10) << c.sum;
    }
    const float expected_hz =
        c.filtered_at != 0.0f
            ? c.filtered_at
            : static_cast<float>((UnisonBipolarHz(128) * 1.0 + UnisonCutoffHz(200)) + UnisonBipolarHz(128) * 0.5);
    Biquad ref;
    SetBiquad(ref, kBiquadLowPass, expected_hz, lone.voice->resonance);
    for (const Biquad* f : {&lone.voice->left_filter, &lone.voice->right_filter}) {
      EXPECT_EQ(f->c0, ref.c0) << int(c.base) << " " << int(c.amount);
      EXPECT_EQ(f->c3, ref.c3);
      EXPECT_EQ(f->c4, ref.c4);
    }
  }
}

TEST(UnisonVoiceTest, LifeOfANoteFromSilenceToIdle) {
  Row p = Patch();
  p[kUnisonAmpHold] = 0;
  p[kUnisonAmpRelease] = 1;    // 441 samples
  p[kUnisonAmpSustain] = 204;  // 0.8
  p[kUnisonLfoRate] = 255;
  p[kUnisonFilterType] = kBiquadLowPass;
  p[kUnisonCutoff] = 100;
  LoneVoice lone(p);
  UnisonVoice& v = *lone.voice;
  const double rate = v.lfo.rate;
  bool produced = true;

  // Idle: silent, phases still, LFO running by the frame count.
  const double phase = v.phase_periods[0][5];
  std::vector<StereoFrame> out = lone.Render(300, &produced);
  EXPECT_FALSE(produced);
  EXPECT_EQ(out[0].left, 0.0f);
  EXPECT_EQ(v.phase_periods[0][5], phase);
  EXPECT_DOUBLE_EQ(v.lfo.phase, 300 * rate);

  // Note: sustain 0.8 for one sample (hold 0), then a 441-sample release by
  // itself, without a note-off. The release ends inside this 1,000-frame
  // call, which still renders to its end: the filter rings out at level 0.
  v.VoiceNoteEvent(kC4);
  EXPECT_FALSE(v.idle);
  out = lone.Render(1000, &produced);
  EXPECT_TRUE(produced);
  EXPECT_TRUE(EnvFinished(v.amplitude));
  EXPECT_FALSE(v.idle);
  EXPECT_NEAR(v.lfo.phase, 1300 * rate, 1e-12);
  EXPECT_NE(out[0].left, 0.0f);
  EXPECT_NE(out[445].left, 0.0f);  // ringing: input is 0 from sample 442
  EXPECT_EQ(v.amplitude.level, static_cast<float>(204 / 255.0));

  // The next call finds the envelope finished: idle from here on.
  const double after = v.phase_periods[0][0];
  out = lone.Render(50, &produced);
  EXPECT_FALSE(produced);
  EXPECT_TRUE(v.idle);
  EXPECT_EQ(out[0].left, 0.0f);
  EXPECT_EQ(v.phase_periods[0][0], after);
  EXPECT_NEAR(v.lfo.phase, 1350 * rate, 1e-12);
}

TEST(UnisonVoiceTest, EveryNoteClearsBothFilters) {
  Row p = Patch();
  p[kUnisonFilterType] = kBiquadBandPassPeak;
  p[kUnisonGlide] = 4;
  LoneVoice lone(p);
  UnisonVoice& v = *lone.voice;
  v.VoiceNoteEvent(kC4);
  lone.Render(10);
  EXPECT_NE(v.left_filter.y1, 0.0f);
  v.VoiceNoteEvent(kNoteOff);  // a note-off leaves them
  EXPECT_NE(v.left_filter.y1, 0.0f);
  v.VoiceNoteEvent(kE4);  // gliding note
  EXPECT_GT(v.glide_steps_left, 0);
  for (const Biquad* f : {&v.left_filter, &v.right_filter}) {
    const float fields[9] = {f->c0, f->c1, f->c2, f->c3, f->c4, f->y1, f->y2, f->x1, f->x2};
    for (float x : fields) EXPECT_EQ(x, 0.0f);
  }
}

TEST(UnisonVoiceTest, OutOfRangeBytesStayFinite) {
  // Count 0 plays one copy, 40 plays 32; shape 9 is silence; filter 7 is no
  // filter; resonance 0 filters at the smallest Q; release 0 ends at once.
  struct Case {
    int column;
    std::uint8_t value;
  };
  const Case kCases[] = {{kUnisonCount, 0},         {kUnisonCount, 40},        {kUnisonOsc1Shape, 9},
                         {kUnisonFilterType, 7},    {kUnisonResonance, 0},     {kUnisonAmpRelease, 0},
                         {kUnisonFilterRelease, 0}, {kUnisonOsc1Transpose, 0}, {kUnisonOsc1Transpose, 255}};
  for (const Case& c : kCases) {
    for (std::uint8_t filter : {std::uint8_t{1}, std::uint8_t{6}}) {
      Row p = Patch();
      p[kUnisonFilterType] = filter;
      p[kUnisonAmpHold] = 0;
      p[static_cast<std::size_t>(c.column)] = c.value;
      LoneVoice lone(p);
      for (std::uint8_t note : {std::uint8_t{0x01}, std::uint8_t{0xFE}}) {
        lone.voice->VoiceNoteEvent(note);
        for (const StereoFrame& f : lone.Render(9000)) {
          ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right)) << c.column << " = " << int(c.value);
        }
      }
    }
  }
  Row p = Patch();
  p[kUnisonCount] = 0;
  EXPECT_EQ(LoneVoice(p).voice->unison_count, 1);
  p[kUnisonCount] = 40;
  EXPECT_EQ(LoneVoice(p).voice->unison_count, 32);
  p[kUnisonOsc3Shape] = 6;
  EXPECT_EQ(LoneVoice(p).voice->shape[2], kUnisonSilence);
  p[kUnisonFilterType] = 7;
  EXPECT_EQ(LoneVoice(p).voice->filter_type, kBiquadNone);
  // Byte 0 is read as byte 1: Q = 1 / 255 × 10 = 0.0392157 (as a float).
  p[kUnisonResonance] = 0;
  EXPECT_EQ(LoneVoice(p).voice->resonance, 0.039215688f);
}

// The voice loop written plainly, one step after the other as the voice is
// defined, with the plain shapes above and the library's biquad functions. RenderVoice may
// take shortcuts, but its output and state must match this bit for bit.
bool RenderVoicePlain(UnisonVoice& v, StereoFrame* buffer, int frames) {
  if (v.idle) {
    LfoSkip(v.lfo, frames);
    return false;
  }
  if (EnvFinished(v.amplitude)) {
    LfoSkip(v.lfo, frames);
    v.idle = true;
    return false;
  }
  const int n = v.unison_count;
  for (int i = 0; i < frames; ++i) {
    float a = static_cast<float>(v.centring * 0.5);
    float b = static_cast<float>(1.0 - a);
    const float l = LfoNext(v.lfo);
    const float e1 = EnvNext(v.amplitude);
    const float e2 = EnvNext(v.filter_envelope);
    float sum_left = 0.0f;
    float sum_right = 0.0f;
    for (int j = 0; j < n; ++j) {
      float s[3];
      for (int o = 0; o < 3; ++o) {
        s[o] =
            static_cast<float>(static_cast<double>(PlainShapeValue(v.shape[o], v.phase_periods[o][j])) * v.volume[o]);
      }
      const float mix = static_cast<float>(((static_cast<double>(s[1]) + s[0]) + s[2]) / 3.0);
      if (n % 2 == 1 && j == n - 1) a = b = 0.5f;
      sum_left = static_cast<float>(sum_left + static_cast<double>(mix) * a);
      sum_right = static_cast<float>(sum_right + static_cast<double>(mix) * b);
      const double d = (j * v.detune_spread) / n;
      for (int o = 0; o < 3; ++o) v.phase_periods[o][j] = (v.increment[o] + d) + v.phase_periods[o][j];
      a = static_cast<float>(1.0 - a);
      b = static_cast<float>(1.0 - b);
    }
    sum_left = static_cast<float>(static_cast<double>(sum_left) / static_cast<float>(n));
    sum_right = static_cast<float>(static_cast<double>(sum_right) / static_cast<float>(n));
    float cutoff = static_cast<float>((static_cast<double>(v.filter_amount_hz) * e2 + v.base_cutoff_hz) +
                                      static_cast<double>(v.lfo_amount_hz) * l);
    if (!(cutoff < 22000.0f)) cutoff = 22000.0f;
    if (!(cutoff > 10.0f)) cutoff = 10.0f;
    float y[2] = {static_cast<float>(static_cast<double>(sum_left) * e1),
                  static_cast<float>(static_cast<double>(sum_right) * e1)};
    Biquad* filters[2] = {&v.left_filter, &v.right_filter};
    for (int c = 0; c < 2; ++c) {
      if (v.filter_type == kBiquadNone) continue;
      SetBiquad(*filters[c], v.filter_type, cutoff, v.resonance);
      y[c] = ProcessBiquad(*filters[c], y[c]);
    }
    buffer[i].left = static_cast<float>(static_cast<double>(y[0]) + buffer[i].left);
    buffer[i].right = static_cast<float>(static_cast<double>(y[1]) + buffer[i].right);
    if (v.glide_steps_left > 0) {
      --v.glide_steps_left;
      for (int o = 0; o < 3; ++o) v.increment[o] = static_cast<float>(v.increment[o] + v.glide_delta[o]);
    }
  }
  return true;
}

// Everything a voice carries from one render call to the next, as bytes.
std::vector<std::uint8_t> StateBytes(const UnisonVoice& v) {
  std::vector<std::uint8_t> out;
  auto add = [&out](const void* p, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + size);
  };
  for (const UnisonEnvelope* e : {&v.amplitude, &v.filter_envelope}) {
    add(&e->level, sizeof e->level);
    add(&e->position, sizeof e->position);
    out.push_back(e->released);
  }
  add(&v.lfo.phase, sizeof v.lfo.phase);
  add(v.phase_periods, sizeof v.phase_periods);
  add(v.increment, sizeof v.increment);
  add(&v.glide_steps_left, sizeof v.glide_steps_left);
  out.push_back(v.idle);
  add(&v.left_filter, sizeof v.left_filter);
  add(&v.right_filter, sizeof v.right_filter);
  return out;
}

// One voice's life under a patch, through either render path: notes, a
// glide, a note-off and the tail, in steps of uneven length, each step cut
// into calls of at most `call` frames (0: one call per step); optionally
// from phases far along the song. Returns the output and the state after
// each call.
// The voice's render paths: the plain loop above, the unit's own loop on
// the build's baseline vectors, and on 256-bit vectors where the processor
// has them.
enum class Path { kPlain, kBaseline, kWide };

std::vector<Path> UnitPaths() {
  std::vector<Path> paths = {Path::kBaseline};
  if (WideVectorsAvailable()) paths.push_back(Path::kWide);
  return paths;
}

std::vector<std::uint8_t> Life(const Row& patch, Path path, double phase_offset, int call = 0) {
  const bool plain = path == Path::kPlain;
  PitchTable pitch{};
  BuildPitchTable(pitch);
  RestartRandomSource();
  UnisonVoice v(patch.data(), &pitch);
  v.wide_vectors = path == Path::kWide;
  v.ApplyUnitParameters();
  for (auto& oscillator : v.phase_periods) {
    for (double& phase : oscillator) phase += phase_offset;
  }
  struct Step {
    std::uint8_t note;  // 0: none
    int frames;
  };
  const Step kSteps[] = {{0, 64},   {kC4, 1}, {0, 700},    {kA4, 333},       {0, 1024}, {kNoteOff, 257},
                         {0, 4000}, {0, 16},  {0x11, 500}, {kNoteOff, 9000}, {0, 100}};
  std::vector<std::uint8_t> out;
  std::vector<StereoFrame> buffer;
  for (const Step& step : kSteps) {
    if (step.note != 0) v.VoiceNoteEvent(step.note);
    for (int done = 0; done < step.frames;) {
      const int frames = call == 0 ? step.frames : std::min(call, step.frames - done);
      buffer.assign(static_cast<std::size_t>(frames), StereoFrame{0.25f, -0.5f});
      const bool produced = plain ? RenderVoicePlain(v, buffer.data(), frames) : v.RenderVoice(buffer.data(), frames);
      out.push_back(produced);
      const auto* b = reinterpret_cast<const std::uint8_t*>(buffer.data());
      out.insert(out.end(), b, b + buffer.size() * sizeof(StereoFrame));
      const std::vector<std::uint8_t> state = StateBytes(v);
      out.insert(out.end(), state.begin(), state.end());
      done += frames;
    }
  }
  return out;
}

TEST(UnisonVoiceTest, RenderMatchesThePlainLoopBitForBit) {
  // At LFO rate 0 the LFO value, and in the filter's sustain the cutoff,
  // stay the same from frame to frame (the render reuses them); the other
  // rates move both every frame.
  struct Case {
    std::uint8_t count, shape1, shape2, shape3, filter, resonance, centring, glide, detune, lfo_rate;
  };
  const Case kCases[] = {
      {1, kUnisonSaw, kUnisonSine, kUnisonTriangle, kBiquadLowPass, 20, 100, 0, 100, 200},
      {2, kUnisonSquare, kUnisonSaw, kUnisonSilence, kBiquadHighPass, 200, 0, 2, 255, 200},
      {3, kUnisonSine, kUnisonNoise, kUnisonSaw, kBiquadBandPassSkirt, 90, 255, 1, 30, 200},
      {7, kUnisonTriangle, kUnisonSquare, kUnisonNoise, kBiquadBandPassPeak, 255, 37, 0, 200, 200},
      {32, kUnisonSaw, kUnisonTriangle, kUnisonSine, kBiquadNotch, 3, 128, 5, 255, 200},
      {5, kUnisonNoise, kUnisonSine, kUnisonSquare, kBiquadAllPass, 0, 10, 0, 77, 200},
      {0, kUnisonSaw, 9, kUnisonSine, kBiquadNone, 128, 200, 0, 12, 200},
      {40, kUnisonSquare, kUnisonSaw, kUnisonTriangle, 7, 128, 66, 3, 255, 200},
      {4, kUnisonSilence, kUnisonNoise, kUnisonNoise, kBiquadLowPass, 60, 90, 0, 140, 0},
      {9, kUnisonNoise, kUnisonTriangle, kUnisonNoise, kBiquadAllPass, 150, 20, 2, 60, 0},
      {6, kUnisonNoise, kUnisonNoise, kUnisonNoise, kBiquadHighPass, 30, 255, 0, 255, 1},
      {2, kUnisonSine, kUnisonSine, kUnisonSine, kBiquadLowPass, 40, 0, 0, 90, 0},
      {1, kUnisonTriangle, kUnisonSquare, kUnisonSaw, kBiquadNotch, 200, 128, 4, 0, 0},
  };
  for (const Case& c : kCases) {
    Row p = Patch();
    p[kUnisonCount] = c.count;
    p[kUnisonOsc1Shape] = c.shape1;
    p[kUnisonOsc2Shape] = c.shape2;
    p[kUnisonOsc3Shape] = c.shape3;
    p[kUnisonOsc2Volume] = 170;
    p[kUnisonOsc3Volume] = 90;
    p[kUnisonOsc2Transpose] = 135;
    p[kUnisonOsc3Transpose] = 116;
    p[kUnisonFilterType] = c.filter;
    p[kUnisonCutoff] = 120;
    p[kUnisonResonance] = c.resonance;
    p[kUnisonCentring] = c.centring;
    p[kUnisonGlide] = c.glide;
    p[kUnisonDetune] = c.detune;
    p[kUnisonAmpAttack] = 1;
    p[kUnisonAmpDecay] = 2;
    p[kUnisonAmpSustain] = 150;
    p[kUnisonAmpHold] = 0;
    p[kUnisonAmpRelease] = 5;
    p[kUnisonFilterAttack] = 3;
    p[kUnisonFilterAmount] = 230;
    p[kUnisonLfoRate] = c.lfo_rate;
    p[kUnisonLfoAmount] = 20;
    for (Path path : UnitPaths()) {
      for (double offset : {0.0, 3.0e6, 5.0e8}) {
        EXPECT_TRUE(Life(p, path, offset) == Life(p, Path::kPlain, offset))
            << "count " << int(c.count) << " filter " << int(c.filter) << " LFO rate " << int(c.lfo_rate) << " offset "
            << offset << " wide " << (path == Path::kWide);
      }
      // Shortcuts that carry values from one frame to the next (the reused LFO
      // value and cutoff, the filter coefficients) must restart correctly at
      // every call boundary, also mid-glide and mid-envelope.
      for (int call : {1, 2, 3, 16, 21, 64, 65, 300}) {
        EXPECT_TRUE(Life(p, path, 0.0, call) == Life(p, Path::kPlain, 0.0, call))
            << "count " << int(c.count) << " filter " << int(c.filter) << " LFO rate " << int(c.lfo_rate)
            << " calls of " << call << " wide " << (path == Path::kWide);
      }
    }
  }
}

// ---- The unit ----

TEST(UnisonSynthTest, ThreeNotesAlternateTheColumnsVoices) {
  Row p = Patch();
  p[kUnisonAmpHold] = 50;  // 5 s: both voices sound throughout
  p[kUnisonAmpRelease] = 100;
  Synth s({RowOf(p, {kC4}), RowOf({}, {kE4}), RowOf({}, {kA4})}, 1);

  s.Row(100);
  // Voice 0, idle, was released to no effect; voice 1 took the note.
  EXPECT_EQ(s.unit->current_voice(0), 1);
  EXPECT_TRUE(s.Voice(0).idle);
  EXPECT_EQ(s.Voice(0).amplitude.position, std::numeric_limits<int>::max());
  EXPECT_TRUE(Sounding(s.Voice(1)));
  EXPECT_FALSE(s.Voice(1).amplitude.released);
  EXPECT_EQ(s.Voice(1).increment[0], Increment(kC4));

  s.Row(100);
  EXPECT_EQ(s.unit->current_voice(0), 0);
  EXPECT_EQ(s.Voice(0).increment[0], Increment(kE4));
  EXPECT_FALSE(s.Voice(0).amplitude.released);
  EXPECT_TRUE(s.Voice(1).amplitude.released);  // rings on under the new note
  EXPECT_TRUE(Sounding(s.Voice(1)));

  s.Row(100);
  EXPECT_EQ(s.unit->current_voice(0), 1);
  EXPECT_EQ(s.Voice(1).increment[0], Increment(kA4));
  EXPECT_FALSE(s.Voice(1).amplitude.released);  // started afresh
  EXPECT_EQ(s.Voice(1).amplitude.position, 100);
  EXPECT_TRUE(s.Voice(0).amplitude.released);
  EXPECT_EQ(s.Voice(0).amplitude.position, 100);
}

TEST(UnisonSynthTest, GlideFromTheStartKeepsOneVoice) {
  Row p = Patch();
  p[kUnisonGlide] = 2;      // 1,020 samples
  p[kUnisonAmpAttack] = 1;  // 441 samples
  p[kUnisonAmpHold] = 1;
  p[kUnisonAmpRelease] = 1;
  Synth s(
      {RowOf(p, {kC4}), RowOf({}, {kE4}), RowOf({}, {kA4}), RowOf({}, {kNoteOff}), RowOf({}, {0}), RowOf({}, {kC4})},
      1);
  const int glide_frames = 1020;

  // The first note starts voice 0 fresh.
  s.Row(100);
  const UnisonVoice& v = s.Voice(0);
  EXPECT_EQ(v.increment[0], Increment(kC4));
  EXPECT_EQ(v.glide_steps_left, 0);
  EXPECT_EQ(v.amplitude.position, 100);
  EXPECT_TRUE(s.Voice(1).idle);

  // In the attack: the envelope goes on unchanged while the pitch slides.
  s.Row(1500);
  EXPECT_EQ(v.amplitude.position, 1600);
  EXPECT_EQ(v.glide_steps_left, 0);
  EXPECT_NEAR(v.increment[0], Increment(kE4), 3e-7);
  EXPECT_NE(v.increment[0], Increment(kC4));

  // In the hold (sustain since 441): back to the sustain's first sample, and
  // a slide over 1,020 samples by a constant step.
  s.unit->Tick();
  const float from = v.increment[0];
  EXPECT_EQ(v.amplitude.position, 441);
  EXPECT_EQ(v.glide_steps_left, glide_frames);
  EXPECT_DOUBLE_EQ(v.glide_delta[0], (static_cast<double>(Increment(kA4)) - from) / glide_frames);
  s.Render(510);
  EXPECT_NEAR(v.increment[0], (from + Increment(kA4)) / 2.0, 2e-7);
  s.Render(510);
  EXPECT_EQ(v.glide_steps_left, 0);
  EXPECT_NEAR(v.increment[0], Increment(kA4), 3e-7);  // not snapped: each step rounds

  // Note-off, then a note after the release has finished: a fresh start.
  s.Row(100);
  EXPECT_TRUE(v.amplitude.released);
  s.Row(1000);
  EXPECT_TRUE(EnvFinished(v.amplitude));
  s.Row(10);
  EXPECT_EQ(v.increment[0], Increment(kC4));
  EXPECT_EQ(v.glide_steps_left, 0);
  EXPECT_EQ(v.amplitude.position, 10);
  EXPECT_FALSE(v.amplitude.released);
  EXPECT_TRUE(s.Voice(1).idle);
  EXPECT_EQ(s.unit->current_voice(0), 0);
}

TEST(UnisonSynthTest, GlideInTheReleaseSlidesWhileFading) {
  Row p = Patch();
  p[kUnisonGlide] = 1;
  p[kUnisonAmpRelease] = 10;
  Synth s({RowOf(p, {kC4}), RowOf({}, {kNoteOff}), RowOf({}, {kA4})}, 1);
  s.Row(100);
  s.Row(200);
  const UnisonVoice& v = s.Voice(0);
  ASSERT_TRUE(v.amplitude.released);
  s.Row(600);
  EXPECT_TRUE(v.amplitude.released);
  EXPECT_EQ(v.amplitude.position, 800);
  EXPECT_NEAR(v.increment[0], Increment(kA4), 3e-7);
}

TEST(UnisonSynthTest, GlideSwitchedOnGoesToTheLastVoice) {
  Row p = Patch();
  p[kUnisonAmpHold] = 50;
  Row glide_on(kUnisonParameterCount, kNoChange);
  glide_on[kUnisonGlide] = 3;
  Synth s({RowOf(p, {kC4}), RowOf({}, {kE4}), RowOf(glide_on, {kA4})}, 1);
  s.Row(100);
  s.Row(100);
  ASSERT_EQ(s.unit->current_voice(0), 0);
  s.Row(10);
  // Voice 0 took E4 and still sounds: it glides from E4; voice 1 releases on.
  EXPECT_EQ(s.unit->current_voice(0), 0);
  const UnisonVoice& v = s.Voice(0);
  EXPECT_EQ(v.glide_steps_left, 1530 - 10);
  EXPECT_DOUBLE_EQ(v.glide_delta[0], (static_cast<double>(Increment(kA4)) - Increment(kE4)) / 1530);
  EXPECT_TRUE(s.Voice(1).amplitude.released);
  EXPECT_EQ(s.Voice(1).amplitude.position, 110);
}

TEST(UnisonSynthTest, NoteOffReleasesBothVoicesAndSparesIdleOnes) {
  Row p = Patch();
  p[kUnisonAmpHold] = 50;
  p[kUnisonAmpRelease] = 50;
  // Column 1 only ever gets a note-off: its idle voices stay as built.
  Synth s({RowOf(p, {kC4, kNoteOff}), RowOf({}, {kE4, 0}), RowOf({}, {kNoteOff, 0}), RowOf({}, {0, 0})}, 2);
  s.Row(100);
  s.Row(100);
  ASSERT_FALSE(s.Voice(0).amplitude.released);
  ASSERT_TRUE(s.Voice(1).amplitude.released);
  EXPECT_EQ(s.Voice(1).amplitude.position, 100);
  s.Row(100);
  EXPECT_TRUE(s.Voice(0).amplitude.released);
  EXPECT_EQ(s.Voice(0).amplitude.position, 100);
  EXPECT_EQ(s.Voice(1).amplitude.position, 200);  // already released: untouched
  // The note-off stays pending, and repeats to no effect.
  s.Row(100);
  EXPECT_EQ(s.Voice(0).amplitude.position, 200);
  for (int v : {2, 3}) {
    EXPECT_TRUE(s.Voice(v).idle);
    EXPECT_EQ(s.Voice(v).amplitude.position, std::numeric_limits<int>::max());
  }
}

TEST(UnisonSynthTest, RowParametersReachTheNotesOfTheSameRow) {
  Row p = Patch();
  Row up(kUnisonParameterCount, kNoChange);
  up[kUnisonOsc1Transpose] = 140;
  Synth s({RowOf(p, {0, 0}), RowOf(up, {0, kC4})}, 2);
  s.Row(10);
  s.Row(10);
  // Column 1's note goes to voices 2 and 3 only, at the row's new transpose.
  EXPECT_EQ(s.Voice(3).increment[0], Increment(0x51));
  EXPECT_FALSE(s.Voice(3).idle);
  for (int v : {0, 1, 2}) EXPECT_TRUE(s.Voice(v).idle) << v;
  EXPECT_EQ(s.unit->current_voice(0), 0);
  EXPECT_EQ(s.unit->current_voice(1), 1);
  EXPECT_EQ(s.Voice(0).transpose[0], 12);  // every column's voices get the parameters

  // Rows after the last change nothing; the sounding voice keeps its patch.
  s.Row(10);
  EXPECT_EQ(s.unit->parameters()[kUnisonOsc1Transpose], 140);
  EXPECT_EQ(s.Voice(3).amplitude.position, 20);
  EXPECT_TRUE(s.result);
}

TEST(UnisonSynthTest, NoNoteColumnsClearsAndReturnsFalse) {
  EXPECT_EQ(ColumnCount(20, 0), 29);
  Synth s({Patch(), Patch()}, 0);
  EXPECT_EQ(s.unit->note_columns(), 0);
  const std::vector<StereoFrame> out = s.Row(16);
  EXPECT_FALSE(s.result);
  for (const StereoFrame& f : out) EXPECT_EQ(f.left + f.right, 0.0f);
  // Anything routed in is discarded by a unit with voices too.
  Synth t({RowOf(Patch(), {0})}, 1);
  for (const StereoFrame& f : t.Row(16)) EXPECT_EQ(f.left + f.right, 0.0f);
  EXPECT_TRUE(t.result);
}

TEST(UnisonSynthTest, BuiltinSongsEightUnitsPlayTheirCells) {
  ModuleError error;
  const std::optional<SongModule> read = ReadModule(BuiltinModule(), &error);
  ASSERT_TRUE(read.has_value()) << error.message;
  const SongModule& module = *read;
  std::unique_ptr<SongEngine> engine = test::Start(module);
  std::vector<int> synths;
  for (int k = 0; k < engine->unit_count; ++k) {
    if (module.unit_types[static_cast<std::size_t>(k)] != 20) continue;
    synths.push_back(k);
    EXPECT_NE(dynamic_cast<UnisonSynth*>(engine->units[static_cast<std::size_t>(k)].get()), nullptr) << k;
  }
  ASSERT_EQ(synths, (std::vector<int>{1, 3, 7, 14, 16, 22, 25, 28}));
  EXPECT_EQ(static_cast<UnisonSynth*>(engine->units[28].get())->note_columns(), 2);
  // The air (unit 25) plays from row 0 and the pad (unit 7) from bar 8: by
  // the end of bar 8 both buffers have held sound.
  std::vector<StereoFrame> mix(kUnitBufferFrames);
  double energy[2] = {0, 0};
  for (int row = 0; row < 9 * 16; ++row) {
    const int frames = AdvanceRow(*engine, mix.data());
    for (int i = 0; i < frames; ++i) {
      energy[0] += std::abs(engine->Buffer(7)[i].left);
      energy[1] += std::abs(engine->Buffer(25)[i].right);
    }
  }
  EXPECT_GT(energy[0], 1.0);
  EXPECT_GT(energy[1], 1.0);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A chord's voices hold the same LFO phase and filter cutoffs, which Render
// computes once for them block by block; voice by voice, as the scheduler's
// parts render, they give the same bits. The rows start a chord, change one
// column's note (its voices no longer match the others') and start the chord
// again, on both vector forms, at a row length that is not a whole number of
// blocks.
TEST(UnisonSynthTest, AChordRenderedTogetherGivesTheVoiceByVoiceBits) {
  Row p = Patch();
  p[kUnisonCount] = 3;
  p[kUnisonOsc2Shape] = kUnisonSine;
  p[kUnisonOsc2Volume] = 200;
  p[kUnisonDetune] = 90;
  p[kUnisonFilterType] = kBiquadLowPass;
  p[kUnisonCutoff] = 120;
  p[kUnisonResonance] = 40;
  p[kUnisonFilterAttack] = 3;
  p[kUnisonFilterDecay] = 5;
  p[kUnisonFilterSustain] = 100;
  p[kUnisonFilterAmount] = 190;
  p[kUnisonLfoRate] = 90;
  p[kUnisonLfoAmount] = 200;
  const std::vector<Row> rows = {RowOf(p, {kC4, kE4, 0x48}), RowOf({}, {0, 0, 0}),        RowOf({}, {0, 0x47, 0}),
                                 RowOf({}, {0, 0, 0}),       RowOf({}, {kC4, kE4, 0x48}), RowOf({}, {0, 0, 0})};
  for (bool wide : {true, false}) {
    Synth together(rows, 3);
    Synth apart(rows, 3);
    together.unit->UseWideVectors(wide);
    apart.unit->UseWideVectors(wide);
    constexpr int kFrames = 1000;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::vector<StereoFrame> expected_sum = [&] {
        apart.unit->Tick();
        std::vector<StereoFrame> sum(kFrames, StereoFrame{0.0f, 0.0f});
        for (int part = 0; part < apart.unit->PartCount(); ++part) {
          std::vector<StereoFrame> one(kFrames, StereoFrame{0.0f, 0.0f});
          if (!apart.unit->RenderPart(part, one.data(), kFrames)) continue;
          AddInto(sum.data(), one.data(), 1.0, kFrames);
        }
        return sum;
      }();
      const std::vector<StereoFrame> got = together.Row(kFrames);
      ASSERT_EQ(std::memcmp(got.data(), expected_sum.data(), kFrames * sizeof(StereoFrame)), 0)
          << "row " << r << (wide ? ", wide vectors" : ", baseline vectors");
    }
  }
}

}  // namespace
}  // namespace qel
