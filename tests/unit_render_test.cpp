// Every unit type through the factory: a 0-frame call touches no frame and
// changes nothing a later call renders, and a row rendered in calls of any
// length gives the bits of one call over the whole row. The engine renders a
// row in one call, so nothing else would notice a unit that keeps per-call
// state in the wrong place (a counter reset per call, a value derived from
// the call's first frame, a fast path that restarts wrongly at a boundary).
// Also what the threaded row relies on: parts that add up to Render, and no
// shared draws from a unit that says it makes none.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "engine/create_unit.h"
#include "engine/unit_types.h"
#include "song/gsm_encoder.h"
#include "song/module_writer.h"
#include "tests/test_support.h"

namespace qel {
namespace {

constexpr std::uint8_t K = kNoChange;

// Three rows per case, of these lengths; 4,000 frames in all.
constexpr int kRowFrames[] = {1000, 700, 2300};

struct Case {
  const char* name;
  std::uint8_t type;
  std::uint8_t voices;  // note columns of the voiced types
  test::Rows rows;      // three rows of the type's full width
  bool zero_result;     // what a 0-frame call right after the first Tick returns
  // Calls split a row exactly only at multiples of this many frames: the
  // DrumSynth restarts its 8-frame control updates with every call.
  int call_step = 1;
};

// A 640-sample 22,050 Hz GSM sample: 1,280 frames at its own rate.
SamplePlan ToneSample(std::uint8_t slot, double hz) {
  std::vector<std::int16_t> pcm(640);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] =
        static_cast<std::int16_t>(std::lrint(12000.0 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 22050.0)));
  }
  return {slot, 2 * 640, GsmSourceFormat(22050), EncodeGsmWav49(pcm)};
}

// Patches that keep every part of a unit busy: parameter changes in every
// row, notes or triggers in the first two, a release or a new mode in the
// third.
std::vector<Case> Cases() {
  return {
      // 14 parameters, then the tone, mixed and noise triggers.
      {"DrumSynth",
       1,
       0,
       {{48, 3, 40, 100, 60, 30, 20, 128, 30, 80, 50, 60, 40, 90, 200, 150, 100},
        {K, 5, K, K, 90, K, K, 60, K, K, K, K, 16, K, 0, 0, 254},
        {30, K, 10, K, K, K, 90, K, K, K, 20, K, K, K, 254, 120, 0}},
       false,
       8},
      // drive, level
      {"Clipper", 2, 0, {{51, 200}, {100, K}, {K, 30}}, true},
      // shapes, levels, detune, filter mode, cutoff, resonance, sweep time and
      // depth; the note.
      {"MonoSynth",
       3,
       0,
       {{2, 4, 200, 150, 140, 1, 80, 100, 30, 50, 0x41},
        {K, 0, 120, K, 100, 2, K, 200, K, K, 0x45},
        {K, K, K, 40, K, 3, 120, K, 10, 90, kNoteOff}},
       true},
      // mode, cutoff, resonance
      {"Filter", 4, 0, {{1, 30, 100}, {2, 120, K}, {3, K, 200}}, true},
      // dry, wet, lengths, two ignored, feedback (left, right each)
      {"Delay",
       5,
       0,
       {{200, 180, 120, 90, 1, 2, 0, 0, 100, 150},
        {K, K, K, K, 3, 1, K, K, 200, K},
        {100, K, 250, K, K, K, K, K, K, 30}},
       true},
      // threshold, ratio, gain
      {"Compressor", 6, 0, {{100, 4, 40}, {50, K, K}, {K, 2, 100}}, true},
      // pitch offset, shapes, levels, osc 2 tune, attack, decay, sustain, hold,
      // release, filter mode, cutoff, resonance, sweep time, shape and amount;
      // two notes.
      {"WavetableSynth",
       7,
       2,
       {{128, 2, 1, 200, 150, 140, 1, 1, 200, 0, 10, 1, 90, 100, 10, 128, 50, 0x41, 0x45},
        {130, K, 4, K, K, K, K, K, K, K, K, 2, K, 60, K, K, K, 0x48, 0},
        {K, K, K, 100, K, K, K, K, K, K, K, K, 40, K, K, 30, 90, kNoteOff, 0x31}},
       true},
      // rate, depth, mode
      {"Chorus", 8, 0, {{90, 200, 1}, {K, 100, K}, {30, K, 0}}, true},
      // three gains, then low, mid and high frequency with their resonance
      {"Equalizer",
       9,
       0,
       {{0, 200, 16, 50, 100, 40, 60, 150, 30}, {128, K, K, 90, K, K, K, 60, K}, {K, 100, 220, K, 20, 10, 200, K, K}},
       true},
      // drive, fold level, fold amount
      {"Folder", 15, 0, {{100, 10, 200}, {K, 50, K}, {200, K, 100}}, true},
      // dry, wet, feedback, comb mix, ignored
      {"Reverb", 16, 0, {{100, 200, 150, 180, 0}, {K, 100, K, K, K}, {200, K, 250, 40, K}}, true},
      // pitch offset, osc 2 tune, attack, decay, sustain, hold, release,
      // filter mode, cutoff, resonance, sweep time, shape and amount; a note.
      {"BandLimitedSynth",
       17,
       1,
       {{128, 140, 1, 1, 200, 0, 10, 1, 90, 100, 10, 128, 50, 0x41},
        {120, K, K, K, K, K, K, 3, 40, K, K, K, K, 0x4A},
        {K, K, K, K, K, K, K, K, K, 200, 20, 60, 90, kNoteOff}},
       true},
      // per note column: note, slot, volume and two ignored cells. The
      // first note (1,280 frames) ends inside the second row, under the
      // note that took the column's other voice; the third row's second
      // note is slot 9, which no record fills: silent, over at its first
      // call.
      {"Sampler",
       18,
       2,
       {{0x41, 0, 128, 0, 0, 0x45, 1, 100, 0, 0},
        {0x51, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x31, 0, 60, 0, 0, 0x41, 9, 128, 0, 0}},
       true},
      // trigger mode, gate length, repeat length and style, crush bits, hold
      // interval, speed, grain length
      {"Glitch", 19, 0, {{1, 3, 1, 0, 0, 1, 0, 1}, {2, K, 5, 1, K, K, K, K}, {4, K, K, K, 8, 3, 100, 20}}, true},
      // count, three oscillators (shape, volume, transpose), detune, filter
      // type, cutoff, resonance, amplitude and filter envelopes (attack,
      // decay, sustain, hold, release), filter amount, LFO rate and amount,
      // glide, centring; a note. Two things in a unison voice act per call,
      // so the case avoids them: a voice whose amplitude envelope has ended
      // stops at the start of the next call but renders on to the end of the
      // current one (releases of 8,820 frames outlast the rows), and two
      // voices draw noise in turn, a call's worth each (noise sounds only in
      // the first row, where one voice does).
      {"UnisonSynth",
       20,
       1,
       {{3, 2,   255, 128, 1, 170, 135, 4, 90, 116, 100, 1,  120, 60,  1,
         2, 150, 0,   20,  3, 0,   255, 1, 10, 230, 200, 20, 0,   100, 0x41},
        {7, K, K, K, 3, K, K, 5, K, K, 255, 3, 90, K, K, K, K, K, K, K, K, K, K, K, K, 0, K, K, 37, 0x45},
        {K, 3, K, K, K, 60, K, K, K, K, K, 6, K, 200, K, K, K, K, K, K, K, K, K, K, 30, 90, 200, 2, K, 0x48}},
       true},
      // The same without noise: its voices render as parts on the threaded
      // row.
      {"UnisonSynth without noise",
       20,
       1,
       {{3, 2,   255, 128, 1, 170, 135, 5, 90, 116, 100, 1,  120, 60,  1,
         2, 150, 0,   20,  3, 0,   255, 1, 10, 230, 200, 20, 0,   100, 0x41},
        {7, K, K, K, 3, K, K, 2, K, K, 255, 3, 90, K, K, K, K, K, K, K, K, K, K, K, K, 0, K, K, 37, 0x45},
        {K, 3, K, K, K, 60, K, K, K, K, K, 6, K, 200, K, K, K, K, K, K, K, K, K, K, 30, 90, 200, 2, K, 0x48}},
       true},
  };
}

// The random source at its start and the noise cursor at 0, as after a
// fresh table build, so every run of a case draws the same values.
void FreshGlobals() {
  RestartRandomSource();
  while (NoiseCursor() != 0) NextNoise();
}

// What a routed input holds at frame n: a different value in every frame and
// channel, so a unit that misreads its input or a frame offset shows up.
StereoFrame Input(int n) {
  return {static_cast<float>(0.8 * std::sin(n * 0.01)), static_cast<float>(0.7 * std::cos(n * 0.013))};
}

struct Take {
  std::vector<StereoFrame> out;
  std::vector<bool> results;  // per row: any call of the row returned true
};

// The case's unit, built by the factory after FreshGlobals.
std::unique_ptr<Unit> MakeUnit(const Case& c) {
  FreshGlobals();
  UnitPlan plan = test::Block(c.type, c.rows, c.voices);
  if (UnitType(c.type).traits.sample_bank) plan.samples = {ToneSample(0, 440), ToneSample(1, 300)};
  const std::vector<std::uint8_t> cells = test::UnitCells(plan);
  return CreateUnit(c.type, static_cast<int>(c.rows.size()), cells.data(), c.voices);
}

// One call the way the threaded row renders a unit with parts: each part
// alone into a cleared buffer, the parts that added something summed in part
// order, and PartsResult for the result.
bool RenderByParts(Unit& unit, StereoFrame* buffer, int frames) {
  std::fill_n(buffer, frames, StereoFrame{0.0f, 0.0f});
  std::vector<StereoFrame> part(static_cast<std::size_t>(frames));
  for (int p = 0; p < unit.PartCount(); ++p) {
    std::fill(part.begin(), part.end(), StereoFrame{0.0f, 0.0f});
    if (!unit.RenderPart(p, part.data(), frames)) continue;
    for (int i = 0; i < frames; ++i) {
      buffer[i].left += part[static_cast<std::size_t>(i)].left;
      buffer[i].right += part[static_cast<std::size_t>(i)].right;
    }
  }
  return unit.PartsResult();
}

// Plays the case's rows, row r lasting kRowFrames[r] frames, in calls of at
// most `call` frames (0: one call per row); with `zero_first`, a 0-frame call
// after each Tick, on a frame it must leave alone; with `by_parts`, through
// RenderByParts.
Take Play(const Case& c, int call, bool zero_first, bool by_parts = false) {
  const std::unique_ptr<Unit> unit = MakeUnit(c);
  Take take;
  int n = 0;
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    unit->Tick();
    bool any = false;
    if (zero_first) {
      StereoFrame untouched{0.25f, -0.5f};
      const bool result = unit->Render(&untouched, 0);
      if (r == 0) {
        EXPECT_EQ(result, c.zero_result);
      }
      // A silent Sampler note ends at the first call, this one.
      any = result;
      EXPECT_EQ(untouched.left, 0.25f) << "row " << r;
      EXPECT_EQ(untouched.right, -0.5f) << "row " << r;
    }
    const int frames = kRowFrames[r];
    for (int done = 0; done < frames;) {
      const int length = call == 0 ? frames : std::min(call, frames - done);
      std::vector<StereoFrame> buffer(static_cast<std::size_t>(length));
      for (int i = 0; i < length; ++i) buffer[static_cast<std::size_t>(i)] = Input(n + i);
      const bool result = by_parts ? RenderByParts(*unit, buffer.data(), length) : unit->Render(buffer.data(), length);
      any = any || result;
      take.out.insert(take.out.end(), buffer.begin(), buffer.end());
      done += length;
      n += length;
    }
    take.results.push_back(any);
  }
  return take;
}

// Compares two takes bit for bit and names the first frame that differs.
void ExpectSame(const Take& got, const Take& want) {
  EXPECT_EQ(got.results, want.results);
  ASSERT_EQ(got.out.size(), want.out.size());
  for (std::size_t i = 0; i < got.out.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.out[i]), std::bit_cast<std::uint64_t>(want.out[i]))
        << "frame " << i << ": " << got.out[i].left << ", " << got.out[i].right << " against " << want.out[i].left
        << ", " << want.out[i].right;
  }
}

class UnitRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildSharedTables(); }
};

// A case for every unit type, and each one alters its input in every row, so
// the comparisons below cannot pass on silence or a pass-through.
TEST_F(UnitRenderTest, TheCasesCoverEveryUnitTypeAndAlterEveryRow) {
  std::vector<int> covered;
  for (const Case& c : Cases()) {
    EXPECT_TRUE(std::string_view(c.name).starts_with(UnitType(c.type).class_name)) << c.name;
    ASSERT_EQ(c.rows.size(), std::size(kRowFrames)) << c.name;
    covered.push_back(c.type);
    const Take take = Play(c, 0, false);
    int n = 0;
    for (int frames : kRowFrames) {
      int altered = 0;
      for (int i = n; i < n + frames; ++i) {
        const StereoFrame in = Input(i);
        const StereoFrame& out = take.out[static_cast<std::size_t>(i)];
        if (out.left != 0.0f && (out.left != in.left || out.right != in.right)) ++altered;
      }
      EXPECT_GE(altered, 100) << c.name << ", row from frame " << n;
      n += frames;
    }
  }
  for (int t = 1; t < 256; ++t) {
    const UnitKind kind = UnitType(static_cast<std::uint8_t>(t)).kind;
    const bool has_class = kind != UnitKind::kNone && kind != UnitKind::kMasterTrack;
    EXPECT_EQ(std::count(covered.begin(), covered.end(), t) > 0, has_class) << "type " << t;
  }
}

TEST_F(UnitRenderTest, ZeroFramesTouchNothingAndChangeNothingLater) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ExpectSame(Play(c, 0, true), Play(c, 0, false));
  }
}

TEST_F(UnitRenderTest, CallsOfAnyLengthMatchOneCallPerRow) {
  for (const Case& c : Cases()) {
    const Take whole = Play(c, 0, false);
    for (int length : {1, 2, 3, 16, 21, 64, 300}) {
      const int call = (length + c.call_step - 1) / c.call_step * c.call_step;
      SCOPED_TRACE(testing::Message() << c.name << ", calls of " << call);
      ExpectSame(Play(c, call, false), whole);
    }
  }
}

// The threaded row relies on two promises a unit makes: its parts add up to
// its Render bit for bit, and it draws from no shared generator but those
// SharedDraws names.
TEST_F(UnitRenderTest, PartsAddUpToRenderInCallsOfAnyLength) {
  int with_parts = 0;
  for (const Case& c : Cases()) {
    if (MakeUnit(c)->PartCount() == 0) continue;
    ++with_parts;
    for (int call : {0, 1, 2, 3, 16, 21, 64, 300}) {
      SCOPED_TRACE(testing::Message() << c.name << ", calls of " << call);
      ExpectSame(Play(c, call, false, true), Play(c, call, false));
    }
  }
  EXPECT_GT(with_parts, 0);
}

TEST_F(UnitRenderTest, UnitsDrawOnlyFromTheGeneratorsTheyName) {
  RestartRandomSource();
  const int first_draw = NextRandom();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<Unit> unit = MakeUnit(c);
    const unsigned draws = unit->SharedDraws();
    int n = 0;
    for (int frames : kRowFrames) {
      unit->Tick();
      const int cursor = NoiseCursor();
      RestartRandomSource();
      std::vector<StereoFrame> buffer(static_cast<std::size_t>(frames));
      for (int i = 0; i < frames; ++i) buffer[static_cast<std::size_t>(i)] = Input(n + i);
      unit->Render(buffer.data(), frames);
      if ((draws & kDrawsNoiseCursor) == 0) {
        EXPECT_EQ(NoiseCursor(), cursor) << "row from frame " << n;
      }
      if ((draws & kDrawsRandomSource) == 0) {
        EXPECT_EQ(NextRandom(), first_draw) << "row from frame " << n;
      }
      n += frames;
    }
  }
}

}  // namespace
}  // namespace qel
