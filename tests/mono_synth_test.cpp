// The MonoSynth: its construction state, the 600-frame hand-over between its
// two voice slots (checked against units that play each note alone), the
// detune, the cutoff cap and sweep, and the zero-frame call.
#include "instruments/mono_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/pitch_table.h"
#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "dsp/wave_tables.h"
#include "tests/test_support.h"

namespace qel {
namespace {

using Cells = std::initializer_list<std::pair<int, std::uint8_t>>;

class MonoSynthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RestartRandomSource();
    BuildSharedTables();
  }

  // Cells not named keep their value (255); the note cell is 0 unless given.
  static std::vector<std::uint8_t> Row(Cells cells, std::uint8_t note = 0) {
    std::vector<std::uint8_t> row(kMonoRowWidth, kNoChange);
    row[kMonoNote] = note;
    for (const auto& [column, value] : cells) row[static_cast<std::size_t>(column)] = value;
    return row;
  }

  // A saw and a quieter, slightly detuned sine, unfiltered.
  static std::vector<std::uint8_t> Base(std::uint8_t note) {
    return Row({{kMonoOsc1Shape, kWaveSaw},
                {kMonoOsc2Shape, kWaveSine},
                {kMonoOsc1Level, 254},
                {kMonoOsc2Level, 200},
                {kMonoDetune, 140},
                {kMonoFilterMode, 0}},
               note);
  }

  static std::unique_ptr<MonoSynth> Make(const std::vector<std::vector<std::uint8_t>>& rows) {
    const std::vector<std::uint8_t> cells = test::ColumnMajor(rows);
    return std::make_unique<MonoSynth>(static_cast<int>(rows.size()), cells.data());
  }

  // Ticks and renders `frames[k]` frames for row k; returns the last render's
  // left channel.
  static std::vector<float> Play(MonoSynth& synth, const std::vector<int>& frames) {
    std::vector<float> left;
    for (const int n : frames) {
      synth.Tick();
      left.clear();
      for (const StereoFrame& f : test::RenderFrames(synth, n)) {
        EXPECT_EQ(f.left, f.right);
        left.push_back(f.left);
      }
    }
    return left;
  }

  static float Coefficient(float cutoff_hz, float resonance) {
    StateVariableFilter f;
    SetSvf(f, cutoff_hz, resonance);
    return f.f;
  }
};

TEST_F(MonoSynthTest, ConstructionStateAndTheDefaultsSoundNothing) {
  auto synth = Make({Row({}, 0x41), Row({{kMonoOsc1Level, 254}, {kMonoOsc2Level, 254}, {kMonoFilterMode, 5}})});
  EXPECT_EQ(synth->pending_note(), 255);
  EXPECT_EQ(synth->current_voice().parameters[kMonoOsc1Shape], kWaveSaw);
  EXPECT_EQ(synth->current_voice().filter.seventh, 0.0f);
  EXPECT_EQ(synth->fading_voice().filter.seventh, 0.0f);
  EXPECT_EQ(synth->current_voice().active, 0);

  // Both levels are 0 until a row sets them.
  bool result = false;
  synth->Tick();
  for (const StereoFrame& f : test::RenderFrames(*synth, 200, &result)) ASSERT_EQ(f.left, 0.0f);
  EXPECT_TRUE(result);
  EXPECT_EQ(synth->current_voice().active, 1);

  // Mode 5 returns the zeroed constant: silence at any level.
  synth->Tick();
  for (const StereoFrame& f : test::RenderFrames(*synth, 200)) ASSERT_EQ(f.left, 0.0f);
}

TEST_F(MonoSynthTest, NoteEventsHandTheOldVoiceToA600FrameFade) {
  const auto fade = [](float s, int i) {
    return i < 600 ? static_cast<float>(static_cast<double>(s) * ((600 - i) / 600.0)) : 0.0f;
  };
  const auto sum = [](float a, float b) { return static_cast<float>(static_cast<double>(a) + b); };

  // A new note: the old one scaled down from 1, the new one in its attack.
  auto x = Make({Base(0x41), Row({}, 0x45)});
  auto old_alone = Make({Base(0x41), Row({})});
  auto new_alone = Make({Base(0x45)});
  std::vector<float> out = Play(*x, {300, 700});
  std::vector<float> old_note = Play(*old_alone, {300, 700});
  std::vector<float> new_note = Play(*new_alone, {700});
  EXPECT_EQ(new_note[0], 0.0f);  // the attack's first factor is 0
  for (int i = 0; i < 700; ++i) {
    const auto k = static_cast<std::size_t>(i);
    ASSERT_EQ(out[k], sum(fade(old_note[k], i), new_note[k])) << i;
  }

  // A release: only the fade is heard, then nothing.
  auto released = Make({Base(0x41), Row({}, kNoteOff)});
  out = Play(*released, {300, 700});
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(out[static_cast<std::size_t>(i)], fade(old_note[static_cast<std::size_t>(i)], i)) << i;
  }
  EXPECT_EQ(released->current_voice().active, 0);
  EXPECT_EQ(released->pending_note(), 0);

  // A third event 100 frames after the second: the second note's voice takes
  // the fading slot and the first note's fade stops at once.
  auto three = Make({Base(0x41), Row({}, 0x45), Row({}, 0x48)});
  auto second_alone = Make({Base(0x45), Row({})});
  auto third_alone = Make({Base(0x48)});
  out = Play(*three, {300, 100, 700});
  const std::vector<float> second = Play(*second_alone, {100, 700});
  const std::vector<float> third = Play(*third_alone, {700});
  for (int i = 0; i < 700; ++i) {
    const auto k = static_cast<std::size_t>(i);
    ASSERT_EQ(out[k], sum(fade(second[k], i), third[k])) << i;
  }
}

TEST_F(MonoSynthTest, DetuneIsTakenAtNoteOn) {
  PitchTable pitch{};
  BuildPitchTable(pitch);
  const auto step = [](float hz) { return static_cast<float>(hz * 0.5 / 44100.0); };
  auto synth = Make({Row({{kMonoDetune, 128}}, 0x45), Row({{kMonoDetune, 0}}), Row({}, 0x45)});
  synth->Tick();
  test::RenderFrames(*synth, 1);
  EXPECT_EQ(synth->current_voice().osc1_step, step(pitch[0x45]));
  EXPECT_EQ(synth->current_voice().osc2_step, step(pitch[0x45]));
  synth->Tick();
  test::RenderFrames(*synth, 1);
  EXPECT_EQ(synth->current_voice().osc2_step, step(pitch[0x45]));
  synth->Tick();  // detune 0 at this note on: a semitone down, the table's D# below
  test::RenderFrames(*synth, 1);
  EXPECT_NEAR(synth->current_voice().osc2_step / step(pitch[0x44]), 1.0, 1e-6);

  // At detune 128 the two oscillators are one sound: either alone gives the same.
  auto first = Make({Row({{kMonoOsc2Shape, kWaveSaw}, {kMonoOsc1Level, 254}, {kMonoDetune, 128}}, 0x45)});
  auto second = Make({Row({{kMonoOsc2Shape, kWaveSaw}, {kMonoOsc2Level, 254}, {kMonoDetune, 128}}, 0x45)});
  EXPECT_EQ(Play(*first, {3000}), Play(*second, {3000}));
}

TEST_F(MonoSynthTest, SweptCutoffIsCappedAt22050) {
  struct Case {
    std::uint8_t cutoff, depth, time;
    int frames;  // the coefficient is the last frame's
    bool swept;  // that frame is at sweep position 0
  };
  const Case cases[] = {
      {254, 254, 10, 1, true},  // 21,963.5 + 25,400 Hz: held at 22,050
      {100, 50, 10, 1, true},   // below the cap
      {100, 50, 0, 1, true},    // sweep time 0: the first frame is swept...
      {100, 50, 0, 2, false},   // ...and only the first
      {254, 254, 0, 2, false},  // 21,963.5 Hz alone stays under the cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.cutoff} << " " << int{c.depth} << " " << int{c.time} << " " << c.frames);
    auto synth = Make({Row({{kMonoOsc1Level, 254},
                            {kMonoFilterMode, 1},
                            {kMonoCutoff, c.cutoff},
                            {kMonoResonance, 64},
                            {kMonoSweepTime, c.time},
                            {kMonoSweepDepth, c.depth}},
                           0x41)});
    Play(*synth, {c.frames});
    const float base = static_cast<float>(c.cutoff * 86.47058868408203);
    // Curve A alone at position 0: nearly the full depth.
    const double raised = static_cast<double>(base) + static_cast<float>(ShapeCurve(65535, 0.0f) * (c.depth * 100.0));
    const float expected = c.swept ? static_cast<float>(std::min(raised, 22050.0)) : base;
    EXPECT_EQ(synth->current_voice().filter.f, Coefficient(expected, 0.25f));
  }
}

TEST_F(MonoSynthTest, ZeroFrameRenderTakesTheNoteAndDerivesTheValues) {
  auto synth = Make({Base(0x41), Row({{kMonoOsc1Level, 50}}, 0x45)});
  synth->Tick();
  StereoFrame untouched{7.0f, 7.0f};
  EXPECT_TRUE(synth->Render(&untouched, 0));
  EXPECT_EQ(untouched.left, 7.0f);
  EXPECT_EQ(synth->pending_note(), 0);
  EXPECT_EQ(synth->current_voice().active, 1);
  EXPECT_EQ(synth->current_voice().osc1_level, static_cast<float>(254 / 255.0));
  EXPECT_EQ(synth->current_voice().sweep_step, std::numeric_limits<float>::infinity());

  // The fading voice keeps the values it had when copied; only the current
  // voice follows the new level.
  synth->Tick();
  EXPECT_TRUE(synth->Render(&untouched, 0));
  EXPECT_EQ(synth->fading_voice().osc1_level, static_cast<float>(254 / 255.0));
  EXPECT_EQ(synth->fading_voice().fade_counter, 600u);
  EXPECT_EQ(synth->current_voice().osc1_level, static_cast<float>(50 / 255.0));
}

}  // namespace
}  // namespace qel
